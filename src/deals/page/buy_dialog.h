#pragma once

#include "records/flip.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace korvane {

class Database;

// "Add purchase to journal": character, quantity and price of one bought lot of a flip.
class BuyDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BuyDialog)
public:
    // `hint` is an extra dim line under the heading (the live page's order depth); empty for none.
    BuyDialog(Database& db, const Flip& flip, const QString& hint = {}, QWidget* parent = nullptr);

    QComboBox* character_box() const { return m_character; }
    QSpinBox* quantity_box() const { return m_quantity; }
    QDoubleSpinBox* price_box() const { return m_price; }
    QLabel* hint_label() const { return m_hint; }

    // The trimmed character text, or "Основной" when it is empty.
    QString character() const;

private:
    QComboBox* m_character = nullptr;
    QSpinBox* m_quantity = nullptr;
    QDoubleSpinBox* m_price = nullptr;
    QLabel* m_hint = nullptr;
};

// One purchase as it went into the journal.
struct RecordedPurchase {
    QString character;
    qint64 quantity = 0;
    double price = 0;
};

// Shows the dialog for `flip` and, on "Bought", records one deal with `comment` ("из сканера",
// "из real-time сканера") and the flip's city as the buy city. Absent when the user cancelled,
// the flip is empty, or the journal could not be written (logged and shown).
std::optional<RecordedPurchase> record_purchase(QWidget* parent, Database& db, const Flip& flip, const QString& comment,
                                                const QString& hint = {});

// Test seam: runs the dialog instead of exec() and returns its result code (QDialog::Accepted
// to buy); an empty function restores exec().
using BuyDialogRunner = std::function<int(BuyDialog& dialog)>;
void set_buy_dialog_runner(BuyDialogRunner runner);

} // namespace korvane
