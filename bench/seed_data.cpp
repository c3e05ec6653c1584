/*
 * Fills a program database with invented market data whose tables agree with one another. A list
 * of 400 items is drawn first, each with a usual city price and a usual Black Market return;
 * names, icons, cached prices, scans with flips, deals and live orders are then worked out from
 * that list. The random choices come from one generator, so the order of the draws is part of the
 * result. Nothing is deleted beforehand: a second run adds its scans, flips and deals to those
 * already stored.
 */
#include "seed_data.h"

#include "reference/catalog.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <random>

namespace korvane::bench {

namespace {

// Both tier tables are indexed with tier - 4, so they cover tiers 4 to 8 and no others.
const char* const TIER_EN[] = {"Adept's", "Expert's", "Master's", "Grandmaster's", "Elder's"};
const char* const TIER_RU[] = {"адепта", "знатока", "мастера", "грандмастера", "старейшины"};

// Russian nouns for the words the base ids are made of. The last match names the item, so a
// longer word (CROSSBOW) comes after the shorter one it contains (BOW).
const struct {
    const char* part;
    const char* ru;
    const char* en;
} NOUNS[] = {
    {"BAG", "Сумка", "Bag"},
    {"CAPE", "Плащ", "Cape"},
    {"BOW", "Лук", "Bow"},
    {"CROSSBOW", "Арбалет", "Crossbow"},
    {"SWORD", "Меч", "Sword"},
    {"AXE", "Топор", "Axe"},
    {"DAGGER", "Кинжал", "Dagger"},
    {"SPEAR", "Копьё", "Spear"},
    {"MACE", "Булава", "Mace"},
    {"HAMMER", "Молот", "Hammer"},
    {"FIRESTAFF", "Огненный посох", "Fire Staff"},
    {"FROSTSTAFF", "Ледяной посох", "Frost Staff"},
    {"HOLYSTAFF", "Священный посох", "Holy Staff"},
    {"NATURESTAFF", "Посох природы", "Nature Staff"},
    {"ARCANESTAFF", "Тайный посох", "Arcane Staff"},
    {"CURSEDSTAFF", "Проклятый посох", "Cursed Staff"},
    {"QUARTERSTAFF", "Боевой шест", "Quarterstaff"},
    {"HEAD", "Шлем", "Helmet"},
    {"ARMOR", "Броня", "Armor"},
    {"SHOES", "Ботинки", "Boots"},
    {"SHIELD", "Щит", "Shield"},
    {"TORCH", "Факел", "Torch"},
    {"BOOK", "Книга заклинаний", "Tome of Spells"},
    {"KNUCKLES", "Боевые перчатки", "Battle Bracers"},
    {"SHAPESHIFTER", "Посох оборотня", "Shapeshifter Staff"},
    {"WILDSTAFF", "Дикий посох", "Wild Staff"},
    {"LONGBOW", "Длинный лук", "Longbow"},
    {"WARBOW", "Боевой лук", "Warbow"},
    {"HALBERD", "Алебарда", "Halberd"},
    {"SCYTHE", "Коса", "Scythe"},
    {"CLAYMORE", "Клеймор", "Claymore"},
    {"DUALSWORD", "Парные мечи", "Dual Swords"},
    {"SCIMITAR", "Ятаган", "Scimitar"},
    {"CLEAVER", "Тесак", "Cleaver"},
    {"RAPIER", "Рапира", "Rapier"},
    {"DAGGERPAIR", "Парные кинжалы", "Dagger Pair"},
    {"CLAWPAIR", "Когти", "Claws"},
    {"GLAIVE", "Глефа", "Glaive"},
    {"HARPOON", "Гарпун", "Harpoon"},
    {"FLAIL", "Цеп", "Flail"},
    {"ROCKMACE", "Каменная булава", "Rock Mace"},
    {"POLEHAMMER", "Боевой молот", "Polehammer"},
    {"TOWERSHIELD", "Башенный щит", "Towershield"},
    {"ORB", "Сфера", "Orb"},
    {"TOTEM", "Тотем", "Totem"},
    {"LAMP", "Лампа", "Lamp"},
    {"HORN", "Рог", "Horn"},
    {"CAPEITEM", "Плащ", "Cape"},
    {"DEMONSKULL", "Череп демона", "Demon Skull"},
    {"JESTERCANE", "Трость шута", "Jester Cane"},
    {"RING", "Кольца", "Rings"},
    {"COMBATSTAFF", "Боевой посох", "Battle Staff"},
    {"DEMONICSTAFF", "Демонический посох", "Demonic Staff"},
    {"DIVINESTAFF", "Божественный посох", "Divine Staff"},
    {"DOUBLEBLADEDSTAFF", "Двуклинковый посох", "Double Bladed Staff"},
    {"DUALSICKLE", "Серпы", "Sickles"},
    {"ENIGMATICSTAFF", "Загадочный посох", "Enigmatic Staff"},
    {"GLACIALSTAFF", "Ледниковый посох", "Glacial Staff"},
    {"ICECRYSTAL", "Ледяной кристалл", "Ice Crystal"},
    {"ICEGAUNTLETS", "Ледяные рукавицы", "Ice Gauntlets"},
    {"INFERNOSTAFF", "Адский посох", "Infernal Staff"},
    {"IRONCLADEDSTAFF", "Окованный посох", "Iron-clad Staff"},
    {"RAM_", "Таран", "Ram"},
    {"ROCKSTAFF", "Каменный посох", "Rock Staff"},
    {"TRIDENT", "Трезубец", "Trident"},
    {"CENSER", "Кадило", "Censer"},
    {"TALISMAN", "Талисман", "Talisman"},
    {"TOME", "Фолиант", "Tome"},
};

// Builds both names from the words found in the base id. The loop has no break, so a later match
// replaces an earlier one: an id with CROSSBOW first matches BOW and ends as Crossbow. The tier
// must be 4 to 8.
QPair<QString, QString> names_of(const QString& base, int tier)
{
    // These stay when no word of the table occurs in the id.
    QString ru = QStringLiteral("Предмет");
    QString en = QStringLiteral("Item");
    for (const auto& n : NOUNS)
        if (base.contains(QLatin1String(n.part))) {
            ru = QString::fromUtf8(n.ru);
            en = QString::fromUtf8(n.en);
        }
    // The material word of armour ids makes two helmets of one tier tell apart.
    if (base.contains(QLatin1String("PLATE")))
        en = QStringLiteral("Plate ") + en, ru += QStringLiteral(" (латы)");
    else if (base.contains(QLatin1String("LEATHER")))
        en = QStringLiteral("Leather ") + en, ru += QStringLiteral(" (кожа)");
    else if (base.contains(QLatin1String("CLOTH")))
        en = QStringLiteral("Cloth ") + en, ru += QStringLiteral(" (ткань)");
    // The tier word follows the Russian noun but precedes the English one: a tier 5 leather helmet
    // is "Expert's Leather Helmet".
    return {ru + QLatin1Char(' ') + QString::fromUtf8(TIER_RU[tier - 4]),
            QString::fromUtf8(TIER_EN[tier - 4]) + QLatin1Char(' ') + en};
}

// Draws a badge labelled with the tier and, if above 0, the enchantment: tier 6 with enchantment 2
// reads 6.2. Drawing text needs a QGuiApplication, so the seeding does too.
QByteArray icon_png(int tier, int ench, int hue)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Callers pass growing hues such as 399 * 47 = 18753; the remainder, here 33, brings them into
    // the 0 to 359 that fromHsv takes.
    p.setBrush(QColor::fromHsv(hue % 360, 140, 150));
    p.setPen(QPen(QColor::fromHsv((hue + 40) % 360, 90, 230), 3));
    p.drawRoundedRect(QRectF(5, 5, 54, 54), 10, 10);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter,
               QStringLiteral("%1%2").arg(tier).arg(ench ? QStringLiteral(".%1").arg(ench) : QString()));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the time without fraction or zone mark, so the caller chooses the zone: live orders pass
// UTC, the other rows use `now` unconverted.
QString ts(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

struct Item {
    QString id;
    QString name_ru;
    QString name_en;
    int tier = 4;
    int ench = 0;
    double price = 0;    // typical city price
    double roi_mean = 0; // its usual return at the Black Market
};

} // namespace

// Needs a non-empty catalog and city list, because both sizes bound the draws. The same seed and
// sizes repeat the same draws in the same build; adding or moving a draw changes the random data
// after it.
void seed_program_data(Database& db, const SeedSizes& sizes, const QDateTime& now, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    // Gives 0 to n - 1 with equal chance; n must be at least 1.
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };

    // A few hundred items, each with its usual price and return.
    QList<Item> items;
    const QStringList& bases = BASE_ITEMS();
    for (int i = 0; i < 400; ++i) {
        Item it;
        // Steps of 37 spread the items over the catalog: places 0, 37, 74 and so on, wrapping at
        // the end. With fewer than 400 bases some come back, and can then draw the same tier and
        // enchantment and so the same id.
        const QString base = bases[(i * 37) % bases.size()];
        it.tier = 4 + pick(5);
        // Draws 0, 1 and 2 all end at 0, so about half the items are plain and levels 1, 2 and 3
        // get a sixth each.
        it.ench = std::max(0, pick(6) - 2);
        it.id = QStringLiteral("T%1_%2").arg(it.tier).arg(base) +
                (it.ench ? QStringLiteral("@%1").arg(it.ench) : QString());
        const auto [ru, en] = names_of(base, it.tier);
        // The scanner names an enchanted item as the game does its base, with " @N" after it.
        it.name_ru = ru + (it.ench ? QStringLiteral(" @%1").arg(it.ench) : QString());
        it.name_en = en + (it.ench ? QStringLiteral(" @%1").arg(it.ench) : QString());
        // A tier and an enchantment level each multiply the price by 2.6, so T5@1 and T6 have the
        // same base. T6@1 has exponent 3: 2500 * 17.576 = 43940, then 0.6 to 1.6 times that.
        it.price = std::round(2500.0 * std::pow(2.6, it.tier - 4 + it.ench) * uniform(0.6, 1.6));
        it.roi_mean = uniform(8, 95);
        items << it;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        db.names().save_name(it.id, QStringLiteral("RU-RU"), it.name_ru);
        db.names().save_name(it.id, QStringLiteral("EN-US"), it.name_en);
        // Stepping the hue by 47 gives neighbours in the list different colours.
        db.names().save_icon(it.id, icon_png(it.tier, it.ench, int(i) * 47));
    }
    // The catalog names and shows every base by its T6 item; the name loader would have
    // fetched them all.
    for (qsizetype i = 0; i < bases.size(); ++i) {
        const QString t6 = QStringLiteral("T6_") + bases[i];
        // A plain T6 item from the list above, or from an earlier run, keeps its names and icon.
        if (db.names().get_icon(t6))
            continue;
        const auto [ru, en] = names_of(bases[i], 6);
        db.names().save_name(t6, QStringLiteral("RU-RU"), ru);
        db.names().save_name(t6, QStringLiteral("EN-US"), en);
        db.names().save_icon(t6, icon_png(6, 0, int(i) * 29));
    }
    // Popular items first: an item's chance falls off with its place in the list.
    const auto popular = [&] {
        // Cubing u pulls it towards 0: u = 0.5 gives 400 * 0.125 = 50, so about half the picks
        // fall in the first 50 items. The min keeps the index in range should u round up to 1.
        const double u = uniform(0, 1);
        return int(std::min<double>(items.size() - 1, std::floor(items.size() * u * u * u)));
    };

    // Cached city prices, as the last scans left them.
    QList<PriceRow> prices;
    for (const Item& it : items)
        for (const QString& city : SCAN_CITIES()) {
            const qint64 sell = qint64(std::round(it.price * uniform(0.85, 1.3)));
            // One row per item and city, with a random quality of 1 to 3; the last value is 80% of
            // the asking price, so it stays below it.
            prices.append({it.id, 1 + pick(3), city, sell, qint64(sell * 0.8)});
        }
    // Black Market rows have 0 as the asking price and quality 1: a usual price of 10000 with a
    // return of 50% gives 15000 as the last value.
    for (const Item& it : items)
        prices.append({it.id, 1, BLACK_MARKET, 0, qint64(std::round(it.price * (1 + it.roi_mean / 100)))});
    db.scans().save_prices(prices);

    // Scans over the days, oldest first, each with its flips.
    const QStringList cities = SCAN_CITIES();
    const qint64 per_scan = std::max<qint64>(1, sizes.flips / std::max(1, sizes.scans));
    const QString flip_sql = QStringLiteral(
        "INSERT INTO flips (scan_id, ts, item_id, name, tier, ench, quality, city, buy, bm_net, profit, roi, age_min,"
        " volume, mode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'instant')");
    qint64 written = 0;
    for (int s = 0; s < sizes.scans; ++s) {
        // Scans are evenly spaced and end one step before `now`: with 30 days and 10 scans the
        // first lies 30 days back and the last 3.
        const double back = double(sizes.days) * (sizes.scans - s) / sizes.scans;
        // The shift of up to an hour keeps the scans in order as long as they are at least an hour
        // apart.
        const QDateTime start = now.addSecs(-qint64(back * 86400) + pick(3600));
        const qint64 duration = 40 + pick(260);
        // The last scan takes what the integer division left over: 1000 flips in 3 scans become
        // 333, 333 and 334.
        const qint64 count = s == sizes.scans - 1 ? sizes.flips - written : per_scan;
        // The scan row goes in before its flips because they carry its id.
        const auto cursor =
            db.raw().execute(QStringLiteral("INSERT INTO scans (started, finished, found, params, checked, version)"
                                            " VALUES (?, ?, ?, '{}', ?, '1.7.0')"),
                             {ts(start), ts(start.addSecs(duration)), count, 6300 + pick(300)});
        // Without a cursor the id is taken from the loop count, which fits a table that started
        // empty.
        const qint64 scan_id = cursor ? cursor->lastrowid : s + 1;
        QList<QVariantList> rows;
        rows.reserve(int(std::min<qint64>(count, 50000)));
        for (qint64 f = 0; f < count; ++f) {
            const Item& it = items[popular()];
            // Returns drift a little from day to day, so trends go both ways.
            const double roi =
                std::max(1.0, it.roi_mean * (1 + 0.25 * std::sin(s * 0.7 + it.tier)) * uniform(0.7, 1.3));
            const qint64 buy = qint64(std::round(it.price * uniform(0.8, 1.2)));
            // The net price follows from the purchase and the return: 10000 at 40% gives 14000, a
            // profit of 4000. The floor of 1% above keeps the profit positive.
            const qint64 bm_net = qint64(std::round(buy * (1 + roi / 100)));
            // The values must follow the column order of flip_sql. Times are spread evenly over
            // the scan: 4 flips in 100 seconds fall at 0, 25, 50 and 75.
            rows.append({scan_id, ts(start.addSecs(qint64(duration * f / std::max<qint64>(1, count)))), it.id,
                         it.name_ru, QStringLiteral("T%1").arg(it.tier), it.ench, 1 + pick(4),
                         cities[pick(int(cities.size()))], buy, bm_net, bm_net - buy, std::round(roi * 100) / 100,
                         5 + pick(600), qint64(1 + pick(40))});
            // Writing in batches bounds the memory held for a large scan; the call after the loop
            // writes the rest.
            if (rows.size() == 50000) {
                db.raw().executemany(flip_sql, rows);
                rows.clear();
            }
        }
        db.raw().executemany(flip_sql, rows);
        written += count;
    }

    // Deals: most sold, some listed, the newest still in the bag.
    const QString deal_sql =
        QStringLiteral("INSERT INTO deals (character, item_id, name, qty, buy_price, buy_city, buy_ts, list_price, "
                       "list_ts, sold_price,"
                       " sold_ts, status, comment) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '')");
    QList<QVariantList> deals;
    // Every other purchase was recorded from a scanner's flip and keeps what the flip promised.
    const QString prediction_sql = QStringLiteral(
        "INSERT INTO deal_predictions (deal_id, bm_net, unit_profit, quality, recorded) VALUES (?, ?, ?, 1, ?)");
    QList<QVariantList> predictions;
    // Predictions need the ids of deals not yet inserted, so these are counted on from the highest
    // one. This holds only while the table numbers new rows one after another and nothing else
    // adds deals meanwhile.
    qint64 next_id = 1 + db.raw().one(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM deals"))->at(0).toLongLong();
    for (qint64 d = 0; d < sizes.deals; ++d) {
        const Item& it = items[popular()];
        const double back_days = double(sizes.days) * (sizes.deals - d) / sizes.deals;
        const QDateTime bought = now.addSecs(-qint64(back_days * 86400));
        const double buy = std::round(it.price * uniform(0.85, 1.1));
        const qint64 qty = 1 + pick(4);
        const double age_days = back_days;
        const QString character = pick(5) == 0 ? QStringLiteral("Твинк") : QStringLiteral("Основной");
        // These stay null, and are stored so, for a deal that was not listed or sold.
        QVariant list_price, list_ts, sold_price, sold_ts;
        QString status = QStringLiteral("bought");
        // The limit of 36 hours leaves room for the sale time below, at most about 26 hours after
        // the purchase, so no sale lies after `now`.
        const bool old_enough = age_days > 1.5;
        if (old_enough || pick(3) == 0) {
            // A sale usually gains; about one in six loses.
            const double factor = pick(6) == 0 ? uniform(0.7, 0.98) : 1 + it.roi_mean / 100 * uniform(0.4, 1.1);
            list_price = std::round(buy * factor);
            list_ts = ts(bought.addSecs(1800 + pick(7200)));
            status = QStringLiteral("listed");
            // Of the old deals about eight in ten are sold, at the price they were listed for;
            // younger ones get no further than listed.
            if (old_enough && pick(10) < 8) {
                sold_price = list_price;
                sold_ts = ts(bought.addSecs(7200 + pick(86400)));
                status = QStringLiteral("sold");
            }
        }
        deals.append({character, it.id, it.name_ru, qty, buy, cities[pick(int(cities.size()))], ts(bought), list_price,
                      list_ts, sold_price, sold_ts, status});
        // A coin toss, so about half the deals get a prediction, not strictly every second one.
        if (pick(2) == 0) {
            const double promised = std::round(buy * it.roi_mean / 100 * uniform(0.8, 1.3));
            predictions.append({next_id, buy + promised, promised, ts(bought)});
        }
        // Counts every deal, with or without a prediction, to stay in step with the ids the table
        // gives out.
        ++next_id;
        if (deals.size() == 20000) {
            db.raw().executemany(deal_sql, deals);
            deals.clear();
        }
    }
    db.raw().executemany(deal_sql, deals);
    // Written after the last deals, so the rows that deal_id points to already exist.
    db.raw().executemany(prediction_sql, predictions);

    // Live orders seen in the last minutes: offers in a few cities and requests at the Black
    // Market, some above what the cities ask, so the live tables have flips of every kind.
    QList<LiveOrderRow> live;
    const QDateTime utc = now.toUTC();
    // Too large for 32 bits. The count starts here on every run, so seeding again repeats the same
    // order ids.
    qint64 order_id = 9000000000;
    for (int i = 0; i < sizes.live_items && i < items.size(); ++i) {
        const Item& it = items[i];
        // Drawn once per item, so its offers and requests share a quality and can be matched.
        const qint64 quality = 1 + pick(3);
        const auto order = [&](const QString& city, double price, const char* type) {
            LiveOrderRow o;
            o.order_id = ++order_id;
            o.item_id = it.id;
            o.location_id = CITY_IDS().value(city);
            o.quality = quality;
            o.enchantment = it.ench;
            // Prices are stored in units of 1/10000 silver, rounded to whole silver first: 1234.4
            // becomes 12340000.
            o.price_silver = qint64(std::round(price)) * 10000;
            o.amount = 1 + pick(6);
            o.auction_type = QString::fromLatin1(type);
            o.expires = ts(utc.addDays(20));
            // Received within the last 25 minutes, counted back from `now`.
            o.received = ts(utc.addSecs(-pick(1500)));
            live << o;
        };
        // Each offer draws its own city, so two of the three can land in the same one.
        for (int c = 0; c < 3; ++c)
            order(cities[pick(int(cities.size()))], it.price * uniform(0.85, 1.25), "offer");
        // With a usual return of 50% a request pays 1.1 to 1.6 times the usual price, while offers
        // ask 0.85 to 1.25 times; some pairs gain and others lose.
        for (int r = 0; r < 2; ++r)
            order(BLACK_MARKET, it.price * (1 + it.roi_mean / 100 * uniform(0.2, 1.2)), "request");
    }
    db.live().ingest_orders(live);

    for (int i = 0; i < sizes.favorites && i < items.size(); ++i)
        db.favorites().add(items[i * 3].id);
    db.favorites().add(QStringLiteral("T8_MOUNT_DRAGON")); // never priced, never named
    db.settings().set(QStringLiteral("silver"), 2750000);
}

} // namespace korvane::bench
