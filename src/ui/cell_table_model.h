#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace korvane {

// One cell of a CellTableModel, made as the page fills its table: a plain text, or a number
// shown as formatted text and sorted by its value (as NumericItem).
struct TableCell {
    QString text;
    std::optional<double> key; // a numeric cell: centred, sorted by this
    Qt::Alignment alignment;   // none: Qt's, or centred for a numeric cell
    std::optional<QColor> foreground;
    QVariant user; // Qt::UserRole
    std::optional<QPixmap> icon;

    // A number's cell; a value that is not a number sorts as 0, and its text is the value's.
    static TableCell number(const QVariant& value, const std::optional<QString>& text = std::nullopt);
    static TableCell plain(const QString& text) { return {text, std::nullopt, {}, std::nullopt, {}, std::nullopt}; }
};
using CellRow = QList<TableCell>;

// A table of cells made once per filling, for the tables of a few thousand rows that are
// not flips. A header takes the alignment of the first cell of its column that has one.
class CellTableModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CellTableModel)
public:
    explicit CellTableModel(const QStringList& headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_rows(QList<CellRow> rows);
    const TableCell& cell(int row, int column) const { return m_rows[row][column]; }
    // Numeric cells by value when both are numbers, otherwise by text.
    bool less(int left, int right, int column) const;

private:
    QStringList m_headers;
    QList<Qt::Alignment> m_header_alignment;
    QList<CellRow> m_rows;
};

// Sorts a CellTableModel by its own comparison (a view sorts through this).
class CellSortProxy final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CellSortProxy)
public:
    explicit CellSortProxy(CellTableModel* model, QObject* parent = nullptr);

    CellTableModel* cells() const { return m_model; }
    // The model's row of a row as shown, -1 when none.
    int source_row(int row) const;
    // Shows only the model's rows the test lets through; an empty test shows every row.
    void set_filter(std::function<bool(int source_row)> accepts);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    CellTableModel* m_model;
    std::function<bool(int)> m_accepts;
};

} // namespace korvane
