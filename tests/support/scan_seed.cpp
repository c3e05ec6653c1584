#include "scan_seed.h"

#include "reference/catalog.h"
#include "reference/data.h"
#include "storage/database.h"
#include "storage/raw_sql.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <cmath>
#include <random>

namespace korvane::test {

namespace {

// Indexed by tier - 4: T4 takes Adept's, T8 takes Elder's.
const char* const TIER_WORDS[] = {"Adept's", "Expert's", "Master's", "Grandmaster's", "Elder's"};

// "2H_LONGBOW_UNDEAD" -> "Longbow Undead"
QString readable(const QString& base)
{
    QStringList words;
    for (const QString& part : base.split(QLatin1Char('_'))) {
        if (part == QLatin1String("2H") || part == QLatin1String("MAIN") || part.isEmpty())
            continue;
        words << part.left(1) + part.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

// Drawing text needs a QGuiApplication. The same key gives the same colour and letter.
QByteArray icon_png(const QString& key)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromHsv(int(qHash(key) % 360), 140, 200);
    p.setBrush(colour);
    p.setPen(colour.darker(160));
    p.drawRoundedRect(QRectF(6, 6, 52, 52), 10, 10);
    p.setPen(Qt::black);
    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, readable(key).left(1));
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

qint64 seed_scan(Database& db, const SeedOptions& options)
{
    std::mt19937 rng(options.seed);
    const QStringList& bases = BASE_ITEMS();
    std::uniform_int_distribution<qsizetype> base_pick(0, bases.size() - 1);
    std::uniform_int_distribution<int> tier_pick(4, 8);
    std::uniform_int_distribution<int> ench_pick(0, 3);
    std::uniform_int_distribution<int> quality_pick(1, 5);
    std::uniform_int_distribution<qsizetype> city_pick(0, SCAN_CITIES().size() - 1);
    std::lognormal_distribution<double> price(11.5, 1.0);     // median near 100 000 silver
    std::exponential_distribution<double> margin(1.0 / 12.0); // return in percent, mostly small
    std::uniform_int_distribution<int> volume_pick(-4, 40);   // below 0: not fetched
    std::uniform_int_distribution<int> age_pick(0, 900);

    const qint64 scan = db.scans().start_scan({{QStringLiteral("server"), QStringLiteral("Europe")}}, options.flips);
    QSet<QString> met;
    db.raw().execute(QStringLiteral("BEGIN"));
    for (int i = 0; i < options.flips; ++i) {
        const QString base = bases.at(base_pick(rng));
        const int tier = tier_pick(rng);
        const int ench = ench_pick(rng);
        Flip f;
        f.tier = QStringLiteral("T%1").arg(tier);
        f.ench = ench;
        f.item_id = f.tier + QLatin1Char('_') + base + (ench ? QStringLiteral("@%1").arg(ench) : QString());
        f.name = QString::fromLatin1(TIER_WORDS[tier - 4]) + QLatin1Char(' ') + readable(base);
        f.quality = quality_pick(rng);
        f.city = SCAN_CITIES().at(city_pick(rng));
        f.buy = std::max<qint64>(1000, std::llround(price(rng) * (1.0 + 0.3 * (tier - 4) + 0.2 * ench)));
        f.pct = std::round(std::min(2.0 + margin(rng), 60.0) * 100.0) / 100.0; // flips above 60 % are rare outliers
        f.profit = std::llround(static_cast<double>(f.buy) * f.pct / 100.0);
        f.bm = f.buy + f.profit;
        f.bm_gross = std::llround(static_cast<double>(f.bm) / (1.0 - TAX_PREMIUM));
        f.max_buy = f.bm_gross;
        f.age = age_pick(rng);
        const int volume = volume_pick(rng);
        if (volume >= 0)
            f.volume = volume;
        db.scans().add_flip(scan, f);
        if (!met.contains(f.item_id)) {
            met.insert(f.item_id);
            if (options.names)
                db.names().save_name(f.item_id, QStringLiteral("EN-US"), f.name);
            if (options.icons)
                db.names().save_icon(f.item_id, icon_png(base));
        }
    }
    for (const QString& base : bases) {
        const QString t6 = QStringLiteral("T6_") + base;
        if (met.contains(t6))
            continue;
        if (options.names)
            db.names().save_name(t6, QStringLiteral("EN-US"),
                                 QString::fromLatin1(TIER_WORDS[2]) + QLatin1Char(' ') + readable(base));
        if (options.icons)
            db.names().save_icon(t6, icon_png(base));
    }
    db.raw().execute(QStringLiteral("COMMIT"));
    if (options.finish)
        db.scans().finish_scan(scan, options.flips);
    return scan;
}

} // namespace korvane::test
