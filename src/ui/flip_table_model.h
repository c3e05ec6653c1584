#pragma once

#include "live/live_depth.h"
#include "records/flip.h"
#include "records/item_metrics.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <functional>
#include <optional>

namespace korvane {

// The text of a flip's city source in the live tables.
QString source_label(const std::optional<QString>& source);
// The profit cell's tool tip for a flip's depth: "до N шт., прибыль X".
QString depth_hint(const LiveDepth& depth);

// Which table of flips: the scanner's (16 columns), the Live Scanner's (17, with the city
// price's source) or the flips of a stored scan on the History page (10).
enum class FlipColumns { Scan, Live, History };

// The flips of one table, its cells made when a view asks for them. A table of tens of
// thousands of flips was once seventeen items per row, built, sorted and deleted at every
// refill; here a refill is one list and a reset, and only the rows in view are formatted.
// Numeric cells sort by their value, plain text by the text (case-sensitive), as the item
// tables did.
class FlipTableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlipTableModel)
public:
    static constexpr int ITEM_ID_ROLE = Qt::UserRole;
    static constexpr int FLIP_ROLE = Qt::UserRole + 1;

    // How a name and a search text are compared: the scanner folds case, the Live Scanner
    // lower-cases.
    enum class Fold { CaseFold, Lower };

    explicit FlipTableModel(FlipColumns columns, Fold fold = Fold::CaseFold, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    FlipColumns columns() const { return m_columns; }
    const QStringList& headers() const { return m_headers; }
    int name_column() const { return m_columns == FlipColumns::History ? 0 : 1; }

    // Metrics and depths are read by the cells; set them before the flips they describe.
    void set_metrics(const ItemMetricsMap& metrics) { m_metrics = metrics; }
    void set_depths(const LiveDepths& depths) { m_depths = depths; }
    void set_flips(const FlipList& flips);
    void append(const FlipList& flips);
    void clear();
    // Where an item's icon is found the first time a row shows it; without a source the
    // icons are those added.
    using IconSource = std::function<std::optional<QPixmap>(const QString& item_id)>;
    void set_icon_source(IconSource source) { m_icon_source = std::move(source); }
    // Icons by item id; rows already shown get theirs at once.
    void add_icons(const QHash<QString, std::optional<QPixmap>>& icons);
    bool has_icon(const QString& item_id) const { return m_icons.contains(item_id); }
    void forget_icons(const QStringList& item_ids);
    void clear_icons() { m_icons.clear(); }
    // New names for items shown; each row keeps the record it was filled from.
    void rename(const QHash<QString, QString>& names);
    // Header sizes measured once: a header text with an emoji goes through the font fallback
    // at every layout of the table.
    void pin_header_sizes(const QList<QSize>& sizes);
    bool header_sizes_pinned() const { return !m_header_sizes.isEmpty(); }
    // A header's tool tip: the profit column names the fee its profits paid.
    void set_header_tool_tip(int section, const QString& tip);

    const FlipList& flips() const { return m_flips; }
    const Flip& flip(int row) const { return m_flips[row]; }
    // As shown: a name loaded later replaces the record's.
    QString name(int row) const;
    const QString& folded_name(int row) const;
    QString fold(const QString& text) const;

    // Whether row `left` sorts before row `right` by `column`.
    bool less(int left, int right, int column) const;

private:
    enum class Kind {
        Icon,
        Name,
        Tier,
        Ench,
        Quality,
        City,
        Buy,
        CitySource,
        BmGross,
        Bm,
        MaxBuy,
        Profit,
        Pct,
        Volume,
        Age,
        Reliability,
        Stability,
    };
    bool _numeric(Kind kind) const;
    bool _centred(Kind kind) const;
    double _key(int row, Kind kind) const;
    QString _text(int row, Kind kind) const;
    QVariant _foreground(int row, Kind kind) const;
    QVariant _tool_tip(int row, Kind kind) const;

    FlipColumns m_columns;
    Fold m_fold;
    QList<Kind> m_kinds;
    QStringList m_headers;
    QList<QSize> m_header_sizes;
    QHash<int, QString> m_header_tips;
    QString m_max_buy_tip;
    QString m_live_source;
    QString m_live_label;
    FlipList m_flips;
    QHash<QString, QString> m_renamed; // by item id: names loaded after the rows came
    mutable QStringList m_folded;      // the names shown, folded for the search; null until needed
    ItemMetricsMap m_metrics;
    LiveDepths m_depths;
    mutable QHash<QString, std::optional<QPixmap>> m_icons; // filled from the source as rows are shown
    IconSource m_icon_source;
};

// One tab of a flip table: the flips of one buy city (or all of them) whose name holds the
// search text, sorted through the model's own comparison.
class FlipTabProxy final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FlipTabProxy)
public:
    // An empty city takes every flip.
    FlipTabProxy(FlipTableModel* model, const QString& city, QObject* parent = nullptr);

    FlipTableModel* flips() const { return m_model; }
    const QString& city() const { return m_city; }
    // The text already folded as the model folds names; blank shows every row.
    void set_needle(const QString& needle);
    // Sorts again by the column the user chose, if any. New and renamed rows are not sorted
    // into place one by one: a batch of a scan lands in hundreds of places, and each is a
    // change signal that every view answers over all of its rows.
    void resort();
    // The model's row of a row of this tab, -1 when none.
    int source_row(int row) const;
    // A tab that is not shown may hold no rows, so that a refill of the model filters only the
    // tabs in view. `refilter` false when the model is about to be reset anyway.
    void set_shown(bool shown, bool refilter = true);
    bool shown() const { return m_shown; }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    FlipTableModel* m_model;
    QString m_city;
    QString m_needle;
    bool m_shown = true;
};

} // namespace korvane
