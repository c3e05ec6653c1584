#pragma once

#include "deals/deal_figures.h"
#include "deals/journal_reader.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QPixmap>

#include <functional>
#include <memory>
#include <optional>

namespace korvane {

// The journal can hold tens of thousands of deals: these models format a cell only when a
// view asks for it, where a table of items would build every cell of every row on each refill.

// Icons by item id, read from the cache the first time a row shows them.
class IconCache final {
public:
    explicit IconCache(std::function<std::optional<QByteArray>(const QString&)> read)
        : m_read(std::move(read))
    {
    }
    QVariant icon(const QString& item_id);
    void clear() { m_icons.clear(); }

private:
    std::function<std::optional<QByteArray>(const QString&)> m_read;
    QHash<QString, QVariant> m_icons;
};

// The deals table: deal_headers() columns over a list of lines, sortable by clicking a header
// (amounts by value, texts by text), holding its sort across refills.
class DealTableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DealTableModel)
public:
    enum Column {
        ID,
        STATUS,
        ICON,
        ITEM,
        CHARACTER,
        QTY,
        BOUGHT,
        CITY,
        BUY_DATE,
        LISTED,
        LIST_DATE,
        SOLD,
        SELL_DATE,
        FEE,
        PROFIT,
        ROI,
        COLUMNS
    };
    static constexpr int IdRole = Qt::UserRole + 1;

    // The model keeps the cache: views still ask for cells while their page is being destroyed.
    explicit DealTableModel(std::unique_ptr<IconCache> icons, QObject* parent = nullptr);
    IconCache* icons() const { return m_icons.get(); }

    // Shows the lines of `journal` at the positions `rows`, in that order until sorted.
    void set_lines(DealJournal journal, QList<int> rows);
    const DealLine& line_at(int row) const { return m_journal->at(m_rows.at(row)); }
    int row_of(qint64 deal_id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The text a cell shows (the export writes exactly these).
    QString text(int row, int column) const;
    static QString cell_text(const DealLine& line, int column);

private:
    DealJournal m_journal;
    QList<int> m_rows; // view row -> position in the journal
    QStringList m_headers;
    std::unique_ptr<IconCache> m_icons;
};

// The by-day tree: one row per day (newest first) with the day's deals as children.
class DayTreeModel final : public QAbstractItemModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTreeModel)
public:
    static constexpr int IdRole = DealTableModel::IdRole;

    explicit DayTreeModel(QObject* parent = nullptr);

    void set_lines(DealJournal journal, const QList<int>& rows);
    int day_count() const { return int(m_days.size()); }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Day {
        QString day; // yyyy-MM-dd
        QList<int> members;
        double bought = 0;
        double profit = 0;
    };
    QVariant _day_data(const Day& day, int column, int role) const;
    QVariant _deal_data(const DealLine& line, int column, int role) const;

    DealJournal m_journal;
    QList<Day> m_days;
    QStringList m_headers;
};

// Texts shared by both views.
QString deal_item_text(const DealLine& line); // "💬 " in front when commented
QString price_or_dash(const std::optional<double>& price);
QString figure_text(const DealLine& line, double value, bool roi);

} // namespace korvane
