/*
 * Checks how service addresses are read from environment variables: a usable http or https address
 * is trimmed and loses its trailing slash, anything else gives an empty override.
 */
#include "reference/service_urls.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(ServiceUrls, EnvironmentReplacesOnlyWithUsableAddresses)
{
    struct Case {
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"  https://mirror.example/prices/  ", "https://mirror.example/prices"},
        {"", ""},
        {"ftp://mirror.example", ""},
        {"127.0.0.1:8123", ""}, // no scheme: not taken for a host
        {"http://", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both variables get the same value, so one row checks both fields; gameinfo must stay
        // empty, as nothing here sets it.
        qputenv("KORVANE_PRICES_URL", c.value);
        qputenv("KORVANE_RENDER_URL", c.value);
        const ServiceOverrides o = service_overrides_from_env();
        EXPECT_EQ(o.prices, QString::fromLatin1(c.expected));
        EXPECT_EQ(o.render, QString::fromLatin1(c.expected));
        EXPECT_TRUE(o.gameinfo.isEmpty());
    }
    // The environment belongs to the whole process, so later tests would see these values.
    qunsetenv("KORVANE_PRICES_URL");
    qunsetenv("KORVANE_RENDER_URL");
}
