#pragma once

#include "deals/deal_predictions.h"
#include "deals/page/deal_models.h"
#include "storage/deal_store.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <memory>
#include <optional>

namespace korvane {

// One unsold deal as the inventory shows it.
struct InventoryLot {
    qint64 id = 0;
    QString item_id; // empty: a deal of no catalog item
    QString name;
    QString character;
    QString status;       // as stored
    qint64 qty = 0;       // as shown
    double qty_value = 0; // as counted in the value and the sums
    double buy = 0;
    std::optional<double> list_price;
};

// The inventory's one reading of a journal row.
InventoryLot inventory_lot(const Deal& deal);

// The inventory's table: a lot per row, its cells made when a view asks for them. Amounts
// sort by value, a missing price ("—") and plain text by the text.
class InventoryModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InventoryModel)
public:
    enum Column { ICON, ITEM, CHARACTER, STATUS, QTY, BUY, LISTED, MARKET, VALUE, COLUMNS };
    static constexpr int DEAL_ID_ROLE = Qt::UserRole + 1;

    explicit InventoryModel(QObject* parent = nullptr);

    // What one reload shows: the lots, the market price and the icon bytes by item id, and
    // the best sell signal by deal id.
    struct Contents {
        QList<InventoryLot> lots;
        QHash<QString, qint64> prices;
        QHash<QString, QByteArray> icon_bytes;
        QHash<qint64, SellSignal> best_signal;
    };
    void set_contents(Contents contents);
    const QList<InventoryLot>& lots() const { return m_contents.lots; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Whether row `left` sorts before row `right` by `column`.
    bool less(int left, int right, int column) const;

private:
    std::optional<double> _key(int row, int column) const; // none: the cell sorts as text
    QString _text(int row, int column) const;
    std::optional<qint64> _market(int row) const;

    QStringList m_headers;
    Contents m_contents;
    // The model keeps the cache: views still ask for cells while their page is being destroyed.
    std::unique_ptr<IconCache> m_icons;
};

// Sorts the inventory by the model's own comparison.
class InventorySortProxy final : public QSortFilterProxyModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InventorySortProxy)
public:
    explicit InventorySortProxy(InventoryModel* model, QObject* parent = nullptr);

    InventoryModel* lots() const { return m_model; }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    InventoryModel* m_model;
};

} // namespace korvane
