#pragma once

#include "records/flip.h"
#include "storage/store_base.h"

#include <QPair>
#include <QVariantMap>

namespace korvane {

// One row of the price cache as the scanner writes it; `updated` comes from the store.
struct PriceRow {
    QString item_id;
    qint64 quality = 1;
    QString city;
    qint64 sell_min = 0;
    qint64 buy_max = 0;
};

// The newest scan record as the dashboard shows it; cells kept as stored (a scan still
// running has no `finished`, an old one may lack `found`).
struct ScanSummary {
    QVariant found;
    QVariant started;
    QVariant finished;
    QVariant outcome;
};

// One scan of the history list with its flips' figures; the cells the page formats stay as
// stored (a scan still running has no `finished`, a scan without flips no averages).
struct ScanListEntry {
    qint64 id = 0;
    QVariant started;
    QVariant finished;
    std::optional<qint64> found;
    std::optional<qint64> checked;
    QVariant version;
    QVariant outcome;
    QVariant avg_roi;
    std::optional<QString> best_name; // the name of the flip with the most profit
    QVariant best_profit;
};

// One flip of a stored scan, its fields named after the flips table's columns; a column that
// may hold NULL is an optional.
struct ScanFlip {
    qint64 id = 0;
    qint64 scan_id = 0;
    QString ts;
    QString item_id;
    std::optional<QString> name;
    std::optional<QString> tier;
    std::optional<qint64> ench;
    std::optional<qint64> quality;
    std::optional<QString> city;
    std::optional<qint64> buy;
    std::optional<qint64> bm_net;
    std::optional<qint64> profit;
    std::optional<double> roi;
    std::optional<qint64> age_min;
    std::optional<qint64> volume;
    std::optional<QString> mode;
};

// One appearance of an item in the scans, oldest first, as its history shows it.
struct ItemHistoryPoint {
    QString ts;
    QVariant roi;
    QVariant profit;
    QVariant city;
    QVariant buy;
    QVariant bm_net;
    QVariant volume;
    QVariant quality;
};

// One stored flip as the dashboard's list of finds shows it; the numbers stay as stored
// so that the page's formatting sees what it always saw.
struct FlipFind {
    QString item_id;
    QString name;
    QVariant quality;
    QString city;
    QVariant buy;
    QVariant bm_net;
    QVariant profit;
    QVariant roi;
    QString ts;
};

// The scan history (each scan's record and the flips it found) and the price cache the
// scans fill.
class ScanStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(ScanStore)
public:
    explicit ScanStore(Database& base)
        : StoreBase(base)
    {
    }
    // `params` is written as JSON; its "qualities" (QList<int> or a QVariantList of numbers)
    // has no JSON form as a set and is written as the text "{1, 2, 3}".
    qint64 start_scan(const QVariantMap& params, qint64 checked = 0,
                      const std::optional<QString>& version = std::nullopt);
    // `outcome` is 'ok', 'failed' or 'interrupted'.
    void finish_scan(qint64 scan_id, qint64 found, const QString& outcome = QStringLiteral("ok"));
    // Closes the records that a program ended mid-scan left open, as interrupted, with the
    // number of flips each holds; returns how many. Only while no scan runs (at start-up).
    qint64 close_open_scans();
    qint64 total_scans();
    QList<ScanListEntry> scan_list();           // newest first
    QList<ScanFlip> scan_flips(qint64 scan_id); // most profit first
    QList<ItemHistoryPoint> item_history(const QString& item_id);
    struct HistoryPoint {
        QString ts;
        double roi = 0;
        double profit = 0;
    };
    QHash<QString, QList<HistoryPoint>> items_history();
    void add_flip(qint64 scan_id, const Flip& flip);
    // Many add_flip rows in one statement and one commit, in order, all with one time.
    void add_flips(qint64 scan_id, const FlipList& flips);
    void save_price(const QString& item_id, qint64 quality, const QString& city, qint64 sell_min, qint64 buy_max);
    // Many save_price rows in one statement and one commit, in order: a later row for the
    // same key wins.
    void save_prices(const QList<PriceRow>& rows);
    std::optional<qint64> market_price(const QString& item_id);
    // market_price for many items in one read; unpriced items are left out.
    QHash<QString, qint64> market_prices(const QStringList& item_ids);
    void purge_old_prices(int days);
    Rows last_scan_flips();
    // The same rows with only the named columns (names from code, never from input): the
    // planner reads a whole scan on the GUI thread and needs nine of the sixteen.
    Rows last_scan_flips(const QStringList& columns);
    QHash<QString, QString> known_names(); // display name -> item id
    // The newest Black Market volume the scans stored per (item id, quality); flips
    // without a volume are passed over.
    QHash<QPair<QString, qint64>, qint64> latest_bm_volumes();
    std::optional<ScanSummary> latest_scan();
    // The lowest and highest flip id (0, 0 without flips): a sum over all flips can only have
    // changed when one of them did.
    QPair<qint64, qint64> flip_id_span();
    // The city whose flips add up to the most profit; empty without flips.
    QString best_flip_city();
    // The newest `limit` flips, newest first.
    QList<FlipFind> latest_flips(qint64 limit);
};

} // namespace korvane
