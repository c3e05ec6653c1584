/*
 * Lets environment variables replace the base addresses of the price, item-info and icon services,
 * falling back to the constants in data.h. Values are checked and cleaned once, on first use, and
 * the three base functions then consult that stored result.
 */
#include "reference/service_urls.h"

#include "base/applog.h"
#include "reference/data.h"

#include <QUrl>

namespace korvane {

namespace {

struct Variable {
    const char* name;
    // A pointer to member, so reading and logging can share one loop over the table.
    QString ServiceOverrides::*field;
};

const Variable VARIABLES[] = {
    {"KORVANE_PRICES_URL", &ServiceOverrides::prices},
    {"KORVANE_GAMEINFO_URL", &ServiceOverrides::gameinfo},
    {"KORVANE_RENDER_URL", &ServiceOverrides::render},
};

QString usable_base(const char* name, const QString& raw)
{
    QString text = raw.trimmed();
    // The path constants begin with a slash, so one left at the end of the base would be doubled.
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // An unset or blank variable counts as no override and gives no warning.
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A rejected value is logged and returned as empty, so the built-in address stays in use.
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        log_warn(QStringLiteral("Адреса служб: %s не принят (нужен адрес http или https): %s"),
                 QString::fromLatin1(name), raw);
        return {};
    }
    return text;
}

} // namespace

ServiceOverrides service_overrides_from_env()
{
    ServiceOverrides o;
    for (const Variable& v : VARIABLES)
        o.*v.field = usable_base(v.name, qEnvironmentVariable(v.name));
    return o;
}

const ServiceOverrides& service_overrides()
{
    // Later changes to the environment have no effect on this copy.
    static const ServiceOverrides o = service_overrides_from_env();
    return o;
}

void log_service_overrides()
{
    const ServiceOverrides& o = service_overrides();
    for (const Variable& v : VARIABLES)
        if (!(o.*v.field).isEmpty())
            log_info(QStringLiteral("Адреса служб: %s = %s"), QString::fromLatin1(v.name), o.*v.field);
}

// An override replaces the address for all regions, whatever server_key says.
QString prices_base(const QString& server_key)
{
    const QString& o = service_overrides().prices;
    return o.isEmpty() ? server_base(server_key) : o;
}

QString gameinfo_base()
{
    const QString& o = service_overrides().gameinfo;
    return o.isEmpty() ? ITEM_INFO_BASE : o;
}

QString render_base()
{
    const QString& o = service_overrides().render;
    return o.isEmpty() ? ICON_BASE : o;
}

} // namespace korvane
