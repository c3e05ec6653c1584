#pragma once

#include <QTableWidgetItem>
#include <QVariant>

#include <optional>

namespace korvane {

// The sort key and the plain text of a numeric cell, shared by the item tables and the cell
// model: a value that is not a number sorts as 0; a 64-bit integer shows every digit.
double numeric_sort_key(const QVariant& value);
QString numeric_text(const QVariant& value);

// A centred table item that shows formatted text ("1 234 567", "38k", "—") but sorts by the
// number it was made from. A value that is not a number sorts as 0.
class NumericItem final : public QTableWidgetItem {
public:
    static constexpr int Type = QTableWidgetItem::UserType + 1;

    explicit NumericItem(const QVariant& value, const std::optional<QString>& text = std::nullopt);

    double sort_key() const { return m_key; }

    bool operator<(const QTableWidgetItem& other) const override;
    QTableWidgetItem* clone() const override;

private:
    Q_DISABLE_COPY_MOVE(NumericItem)

    double m_key = 0;
};

} // namespace korvane
