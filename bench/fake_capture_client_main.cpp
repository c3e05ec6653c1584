// What the capture client posts while a player walks from the Black Market through the royal
// cities' markets, sent to a receiver on this machine, for looking at the Live Scanner page
// without the game:
//   korvane_fake_capture_client <port> [rounds] [pause_ms] [mail <item_id> <amount> <unit_price> [character]]
// Each round posts the Black Market's buy orders for a few dozen items, then each city's
// offers for them (some cheap enough to flip, most not), then a gold packet. Cities alternate
// between the new clients' text location ids and the old clients' numbers; order ids are new
// in every round, as when the player opens the markets again. With "mail", the player then
// opens the market mail of a filled sell order (unit price in whole silver), posted to
// /marketnotifications as the client does.
#include "capture_client_fixtures.h"
#include "reference/catalog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <random>

using namespace korvane;

namespace {

struct Market {
    const char* text;   // the 0.1.45+ form
    const char* number; // the form of clients up to 0.1.44
};

const Market CITIES[] = {{"\"0007\"", "7"},    {"\"1002\"", "1002"}, {"\"2004\"", "2004"},
                         {"\"3008\"", "3008"}, {"\"4002\"", "4002"}, {"\"3005\"", "3005"}};

QByteArray order(qint64 id, const QString& item, const QByteArray& location, int quality, qint64 silver, qint64 amount,
                 const char* type)
{
    const QByteArray group = item.section(u'@', 0, 0).toUtf8();
    const int ench = item.contains(u'@') ? item.section(u'@', 1).toInt() : 0;
    return "{\"Id\":" + QByteArray::number(id) + ",\"ItemTypeId\":\"" + item.toUtf8() + "\",\"ItemGroupTypeId\":\"" +
           group + "\",\"LocationId\":" + location + ",\"QualityLevel\":" + QByteArray::number(quality) +
           ",\"EnchantmentLevel\":" + QByteArray::number(ench) +
           ",\"UnitPriceSilver\":" + QByteArray::number(silver * 10000) + ",\"Amount\":" + QByteArray::number(amount) +
           ",\"AuctionType\":\"" + type + "\",\"Expires\":\"3026-03-06T06:28:46.935876\"}";
}

// The client sends at most 50 orders a packet.
int post_all(quint16 port, const QList<QByteArray>& orders)
{
    int failed = 0;
    for (qsizetype at = 0; at < orders.size(); at += 50) {
        const QByteArray body = "{\"Orders\":[" + orders.mid(at, 50).join(',') + "]}";
        if (test::post_like_client(port, "/marketorders.ingest", body).status != 200)
            ++failed;
    }
    return failed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const quint16 port = quint16(args.value(1).toUInt());
    if (port == 0) {
        std::fprintf(stderr, "usage: korvane_fake_capture_client <port> [rounds] [pause_ms]\n");
        return 2;
    }
    const int rounds = args.size() > 2 ? args[2].toInt() : 1;
    const int pause_ms = args.size() > 3 ? args[3].toInt() : 1000;

    QStringList items;
    const QStringList bases = base_items_for();
    for (qsizetype b = 0; b < bases.size() && items.size() < 40; b += 7)
        items << QStringLiteral("T%1_%2%3")
                     .arg(5 + b % 4)
                     .arg(bases[b])
                     .arg(b % 3 == 0 ? QString() : QStringLiteral("@%1").arg(b % 3));

    std::mt19937_64 rng(11);
    qint64 id = 9'000'000'000LL;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        QList<QByteArray> bm;
        QList<QList<QByteArray>> city(std::size(CITIES));
        for (const QString& item : items) {
            const int quality = int(1 + rng() % 3);
            const qint64 pays = 20'000 + qint64(rng() % 80'000);
            // A few buy orders each, the best first as the game lists them.
            for (int k = 0; k < 3; ++k)
                bm << order(++id, item, "\"3003\"", quality, pays - k * 700, qint64(1 + rng() % 6), "request");
            for (size_t c = 0; c < std::size(CITIES); ++c) {
                const QByteArray location = round % 2 == 0 ? CITIES[c].text : CITIES[c].number;
                // Mostly dearer than the Black Market's net price; now and then a flip.
                const qint64 asks = pays * (70 + qint64(rng() % 60)) / 100;
                for (int k = 0; k < 2; ++k)
                    city[c] << order(++id, item, location, quality, asks + k * 900, qint64(1 + rng() % 4), "offer");
            }
        }
        failed += post_all(port, bm);
        qsizetype offered = 0;
        for (const QList<QByteArray>& offers : city) {
            failed += post_all(port, offers);
            offered += offers.size();
        }
        if (test::post_like_client(port, "/goldprices.ingest", test::CLIENT_GOLD_PRICES).status != 200)
            ++failed;
        std::printf("round %d: %lld Black Market buy orders, %lld city offers posted\n", round + 1,
                    static_cast<long long>(bm.size()), static_cast<long long>(offered));
        std::fflush(stdout);
        if (round + 1 < rounds)
            QThread::msleep(ulong(pause_ms));
    }
    if (args.value(4) == QLatin1String("mail") && args.size() > 7) {
        // A mail id of its own per run: the receiver keeps one mail once.
        const qint64 mail_id = QDateTime::currentMSecsSinceEpoch() % 1'000'000'000;
        const QByteArray body = test::client_sales_notice(mail_id, args[5], args[6].toLongLong(), args[7].toLongLong(),
                                                          args.size() > 8 ? args[8] : QStringLiteral("Osrik"));
        if (test::post_like_client(port, "/marketnotifications", body).status != 200)
            ++failed;
        std::printf("sales mail %lld posted: %s x%s at %s\n", static_cast<long long>(mail_id), qPrintable(args[5]),
                    qPrintable(args[6]), qPrintable(args[7]));
    }
    if (failed)
        std::fprintf(stderr, "%d posts not answered with 200\n", failed);
    return failed ? 1 : 0;
}
