#pragma once

#include <QString>

namespace korvane {

// Base addresses of the outside services, which the environment may replace at start-up
// (a self-hosted mirror, or fakes when the whole program runs in a test rig):
// KORVANE_PRICES_URL (the market-price service, whatever the region), KORVANE_GAMEINFO_URL
// (item information) and KORVANE_RENDER_URL (item icons). Only http and https addresses
// with a host are taken; a trailing slash is dropped.
struct ServiceOverrides {
    QString prices;
    QString gameinfo;
    QString render;
};

// Read from the environment now; an unusable value is empty and logged as ignored.
ServiceOverrides service_overrides_from_env();

// Read once, the first time an address is asked for.
const ServiceOverrides& service_overrides();

// One log line per replaced address; called once at start-up.
void log_service_overrides();

QString prices_base(const QString& server_key); // the region's address unless replaced
QString gameinfo_base();
QString render_base();

} // namespace korvane
