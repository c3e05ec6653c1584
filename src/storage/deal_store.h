#pragma once

#include "storage/store_base.h"

#include <QMap>

namespace korvane {

struct SoldRecord {
    qint64 id = 0;
    QString ts;
    QString character;
    QString name;
    QString item_id;
    qint64 qty = 0;
    double gross = 0;
    double fee = 0;
    double net = 0;
    double cost = 0;
    double profit = 0;
    double roi = 0;
    double tax = 0;
};

struct DealTotals {
    double turnover = 0;
    double spent_all = 0;
    double profit = 0;
    double spent = 0;
    double roi = 0;
    qint64 deals = 0;
    double win_rate = 0;
};

// One deal of the journal as stored, its fields named after the journal's columns. A column
// that may hold NULL is an optional, so a NULL and an empty text or a zero stay apart.
struct Deal {
    qint64 id = 0;
    std::optional<QString> character;
    std::optional<QString> item_id;
    std::optional<QString> name;
    std::optional<qint64> qty;
    std::optional<double> buy_price;
    std::optional<QString> buy_city;
    std::optional<QString> buy_ts;
    std::optional<double> list_price;
    std::optional<QString> list_ts;
    std::optional<double> sold_price;
    std::optional<QString> sold_ts;
    std::optional<QString> status;
    std::optional<QString> comment;

    bool operator==(const Deal&) const = default;
};

struct DealStats {
    QList<Deal> inventory; // unsold deals, id order
    QList<SoldRecord> sold;
    DealTotals totals;
};

// The deal a journal row holds; a column the row lacks reads as NULL.
Deal deal_of(const Row& row);
// deal_of of each row, the columns looked up once for all of them.
QList<Deal> deals_of(const Rows& rows);

struct DealProjection {
    double fee = 0;
    double net = 0;
    double cost = 0;
    double profit = 0;
    double roi = 0;
};

// The deal journal: the player's purchases, their listing and sale, and its money figures.
class DealStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(DealStore)
public:
    explicit DealStore(Database& base)
        : StoreBase(base)
    {
    }
    // The new deal's id; 0 on a closed database.
    qint64 add_deal(const QString& character, const QString& item_id, const QString& name, qint64 qty, double buy_price,
                    const QString& buy_city, const QString& comment = {});
    void set_listed(qint64 deal_id, double price);
    void set_sold(qint64 deal_id, double price);
    void set_unlisted(qint64 deal_id);
    void unsell(qint64 deal_id);
    // Only qty, name, comment, buy_city, buy_price, character, list_price and sold_price
    // change; other keys are ignored.
    void update_deal(qint64 deal_id, const QVariantMap& fields);
    void delete_deal(qint64 deal_id);
    void duplicate_deal(qint64 deal_id);
    QList<Deal> journal(const QString& character = QStringLiteral("Все"),
                        const QString& status = QStringLiteral("Все"));
    QStringList deal_characters();
    DealStats deal_stats(const QString& character = QStringLiteral("Все"));
    // deal_stats(character).inventory without reading and counting the sold journal.
    QList<Deal> unsold_deals(const QString& character = QStringLiteral("Все"));
    // The unsold deals whose item has a buy order last seen at or after `since_utc`, id order.
    QList<Deal> held_deals_with_buy_orders(const QString& since_utc);
    std::optional<Deal> deal(qint64 deal_id);
    std::optional<QString> deal_name(qint64 deal_id);
    std::optional<qint64> deal_count(); // nullopt once closed
    // deal_stats over rows already read with journal(), so a page that shows them reads once.
    DealStats deal_stats_of(const QList<Deal>& journal);
    std::optional<DealProjection> deal_projection(const Deal& deal);
    // deal_projection of each deal, under one reading of the account type.
    QList<std::optional<DealProjection>> deal_projections(const QList<Deal>& deals);

    // The writes that settle the journal from the market mail, each run inside the caller's
    // transaction (Database::in_one_transaction).
    std::optional<Deal> unsold_deal(qint64 deal_id);
    void settle_whole_deal(qint64 deal_id, const QVariant& list_price, const QVariant& list_ts, double sold_price,
                           const QString& sold_ts);
    // `sold` units of the deal as a new sold deal (its id, 0 when none was written); the
    // deal keeps the rest.
    qint64 split_sold_deal(qint64 deal_id, qint64 sold, const QVariant& list_price, const QVariant& list_ts,
                           double sold_price, const QString& sold_ts);
    void return_deal_to_bought(qint64 deal_id);
    std::optional<qint64> add_sold_deal(const QString& character, const QString& item_id, const QString& name,
                                        qint64 qty, double price, const QString& when);
    void give_back_units(qint64 deal_id, qint64 units);
    void restore_deal_state(qint64 deal_id, const QVariant& status, const QVariant& list_price, const QVariant& list_ts,
                            const QVariant& sold_price, const QVariant& sold_ts);
};

// Profit of the records sold at or after `days` before now (local); unreadable times skip.
double profit_by_period(const QList<SoldRecord>& records, int days);
double profit_by_period(const QList<SoldRecord>& records, int days, const QDateTime& now);
QMap<QString, double> profit_by_day(const QList<SoldRecord>& records);

} // namespace korvane
