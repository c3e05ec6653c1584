// The market-price, item information and icon services as in-process fakes, for running the
// whole program on a desk without the internet:
//   eval "$(build/bench/korvane_fake_services)" &   then   korvane   with the printed variables.
// Every catalog item answers with prices that make flips of all kinds (some losing), a
// Russian and English name, an icon of its own colour and a few days of Black Market sales.
#include "fake_game_services.h"
#include "fake_market_service.h"
#include "reference/catalog.h"
#include "reference/data.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <cstdio>

using namespace korvane;
using namespace korvane::test;

namespace {

const char* const TIER_RU[] = {"адепта", "знатока", "эксперта", "мастера", "грандмастера"};
const char* const TIER_EN[] = {"Adept's", "Expert's", "Master's", "Grandmaster's", "Elder's"};

QByteArray icon_png(const QString& id)
{
    const uint h = qHash(id);
    QImage image(64, 64, QImage::Format_ARGB32);
    const QColor fill = QColor::fromHsv(int(h % 360), 150, 200);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const bool edge = x < 4 || y < 4 || x > 59 || y > 59;
            const bool diamond = std::abs(x - 32) + std::abs(y - 32) < 20;
            image.setPixelColor(x, y, edge ? fill.darker(180) : diamond ? fill.lighter(140) : fill);
        }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QList<FakePrice> prices_for(const QString& id)
{
    QList<FakePrice> out;
    const uint h = qHash(id);
    const qint64 base = 8000 + qint64(h % 60) * 1500;
    for (int q = 1; q <= 5; ++q) {
        const qint64 bm = base + q * 900;
        out.append({id, BLACK_MARKET, q, 0, fake_price_date(int(h % 50)), bm, fake_price_date(int(h % 30))});
        for (qsizetype c = 0; c < SCAN_CITIES().size(); ++c) {
            const qint64 spread = qint64((h >> (c + q)) % 10000) - 8000; // mostly no flip, a few good ones
            out.append({id,
                        SCAN_CITIES()[c],
                        q,
                        std::max<qint64>(500, bm - spread - 2500),
                        fake_price_date(int((h >> c) % 90)),
                        0,
                        {}});
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    FakeMarketService market;
    FakeGameinfoService info;
    FakeRenderService render;
    market.set_generator(prices_for);
    for (const Category& category : CATEGORIES())
        for (const Subcategory& sub : category.subcategories)
            for (const QString& base : sub.base_ids)
                for (int t = 0; t < TIERS_ALL().size(); ++t)
                    for (const QString& ench : ENCHANTS_ALL()) {
                        const QString id = TIERS_ALL()[t] + QLatin1Char('_') + base + ench;
                        info.set_names(
                            id, {{QStringLiteral("RU-RU"), sub.key + QLatin1Char(' ') + QString::fromUtf8(TIER_RU[t])},
                                 {QStringLiteral("EN-US"),
                                  QString::fromUtf8(TIER_EN[t]) + QLatin1Char(' ') + cat_label(sub.key)}});
                        render.set_icon(id, icon_png(id));
                        const uint h = qHash(id);
                        for (int q = 1; q <= 5; ++q)
                            market.set_history(id, q, {qint64(h % 7), qint64((h >> 3) % 40), qint64((h >> q) % 25)});
                    }
    std::printf("export KORVANE_PRICES_URL=%s\nexport KORVANE_GAMEINFO_URL=%s\nexport KORVANE_RENDER_URL=%s\n",
                qPrintable(market.base_url()), qPrintable(info.base_url()), qPrintable(render.base_url()));
    std::fflush(stdout);
    return app.exec();
}
