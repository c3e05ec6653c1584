#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

// Fixed knowledge of the game's market: item ids, cities, location ids, services, fees,
// and how amounts of silver are written.
namespace korvane {

// The project runs no public data server: by default nothing is shared and no server
// data is read until the user enters one on the settings page.
inline constexpr const char* DATA_SERVER_URL = "";
inline constexpr bool DATA_SHARE_DEFAULT = true;
inline constexpr int REALTIME_PORT = 8080;
inline constexpr int REALTIME_STALE_MIN = 30;

const QStringList& TIERS_ALL();    // "T4" … "T8"
const QStringList& ENCHANTS_ALL(); // "", "@1" … "@4"

// 1 "Normal" … 5 "Masterpiece"; the label "3 Outstanding" is the same in both languages.
const QMap<int, QString>& QUALITIES();
QString quality_label(int quality);

const QStringList& ROYAL_CITIES(); // Bridgewatch, Martlock, Thetford, Lymhurst, Fort Sterling
const QStringList& SCAN_CITIES();  // the royal cities, then Brecilien
inline const QString BLACK_MARKET = QStringLiteral("Black Market");

const QHash<QString, QString>& LOCATION_NAMES(); // location id text -> city name
const QMap<QString, QString>& CITY_IDS();        // city name -> first-set id

// Regional servers of the market-price service, in order: key -> base address.
const QList<QPair<QString, QString>>& SERVERS();
QString server_base(const QString& key); // Europe's address for an unknown key
inline const QString ITEM_INFO_BASE = QStringLiteral("https://gameinfo.albiononline.com");
inline const QString ICON_BASE = QStringLiteral("https://render.albiononline.com");

// Paths after the base address; {items} / {} are substituted by the caller.
inline const QString PRICES_URL = QStringLiteral("/api/v2/stats/prices/{items}?time-scale=24");
inline const QString HISTORY_URL =
    QStringLiteral("/api/v2/stats/history/{items}?time-scale=24&locations=Black%20Market");
inline const QString ICON_URL = QStringLiteral("/v1/item/{}.png?size=64");
inline const QString ITEM_INFO_URL = QStringLiteral("/api/gameinfo/items/{}/data");

// Request budget of the market-price service per client address.
inline constexpr int PRICE_API_LIMIT_PER_MINUTE = 180;
inline constexpr int PRICE_API_LIMIT_PER_5_MINUTES = 300;

inline constexpr double TAX_PREMIUM = 0.065;
inline constexpr double TAX_NO_PREMIUM = 0.105;
inline constexpr double SALES_TAX_PREMIUM = 0.04;
inline constexpr double SALES_TAX_NO_PREMIUM = 0.08;
inline constexpr double SETUP_FEE = 0.025;

// How a sale reaches its buyer. A sell order of one's own pays the setup fee on top of the
// sales tax; a sale at once into a standing buy order pays the sales tax alone. The Black
// Market has no player sell offers, so both ways there sell at its highest buy order.
enum class SaleWay { sell_order, instant };

// The fraction of the sale amount the market keeps: every figure of a sale goes through here.
double sale_fee(SaleWay way, bool premium);
// "tax 4% + fee 2.5%" in the interface language, for tool tips that say which fee was counted.
QString sale_fee_text(SaleWay way, bool premium);

// The setting that says how the player sells at the Black Market; its stored texts are
// "order" (the default, as the scanners always counted) and "instant". Anything else reads
// as the default.
inline const QString BM_SALE_WAY_KEY = QStringLiteral("bm_sale_way");
SaleWay sale_way_from_text(const QString& text);
QString sale_way_key(SaleWay way);

struct ItemIdParts {
    QString tier;    // "T5"
    QString base;    // "2H_BOW"
    qint64 ench = 0; // 0 … 4 in the game; a foreign id may carry any 64-bit number
};

// Throws std::invalid_argument for an id without underscore, with more than one "@"
// anywhere, or with a suffix that is not a decimal number of 64 bits.
ItemIdParts split_item_id(const QString& item_id);

// Numbers and their text forms alike ("7", 7 and "0007" are Thetford); anything
// unknown is returned as its text, unchanged.
QString location_name(const QVariant& location_id);
QString location_name(const QString& location_id);
QString location_name(const char* location_id); // keeps location_name("3003") unambiguous

// Whole silver, halves to even, groups of three separated by a space: "-1 500".
// A text that is not a number comes back unchanged.
QString fmt_silver(const QVariant& value);
// A fixed number of decimals, halves to even on the exact binary value, whatever the process
// locale; a zero carries no sign.
QString fmt_fixed(double value, int decimals);
// "1.2M", "38k", "999".
QString fmt_short(const QVariant& value);
// One decimal on the exact binary value, halves to even, a point whatever the process locale.
QString one_decimal(double value);

} // namespace korvane
