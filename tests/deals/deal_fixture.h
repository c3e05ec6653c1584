#pragma once

#include "base/i18n.h"
#include "deals/page/deal_dialogs.h"
#include "storage/raw_sql.h"
#include "temp_database.h"
#include "ui/card.h"
#include "ui/dialogs.h"
#include "ui/table_tools.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStringList>

#include <optional>

namespace korvane::test {

inline const QDateTime DEAL_NOW(QDate(2026, 12, 15), QTime(12, 0, 0));

// A journal on a temp database whose store clock can be moved between deals.
struct Journal {
    TempDatabase t;

    Journal()
    {
        t.fix_clock(DEAL_NOW);
        dialogs::reset();
        dialogs::set_headless(true);
    }
    ~Journal()
    {
        set_menu_runner({});
        deal_seams::set_price_asker({});
        deal_seams::set_dialog_runner({});
        dialogs::reset();
        dialogs::set_headless(true);
        i18n::set_lang(QStringLiteral("ru"));
    }
    Database& db() { return t.db(); }
    void at(const QDateTime& local) { t.fix_clock(local); }
    qint64 add(const QString& name = QStringLiteral("Лук"), double price = 1000, qint64 qty = 1,
               const QString& item_id = QStringLiteral("T4_2H_BOW"),
               const QString& character = QStringLiteral("Основной"), const QString& comment = {})
    {
        return t->deals().add_deal(character, item_id, name, qty, price, QStringLiteral("Martlock"), comment);
    }
    Row deal(qint64 id) { return *t->raw().one(QStringLiteral("SELECT * FROM deals WHERE id = ?"), {id}); }
    std::optional<Row> find(qint64 id)
    {
        return t->raw().one(QStringLiteral("SELECT * FROM deals WHERE id = ?"), {id});
    }
};

// The values the cards of a page show, in order.
template <typename Page> QStringList card_values(const Page& page)
{
    QStringList out;
    for (const auto* c : page.cards())
        out << c->value_label()->text();
    return out;
}

// Answers every context menu: records the texts it offered and chooses the entry whose
// text equals `choose` (none when empty or absent).
struct MenuAnswer {
    QStringList offered;
    QString choose;
    int shown = 0;

    MenuAnswer()
    {
        set_menu_runner([this](QMenu& menu, const QPoint&) -> QAction* {
            ++shown;
            offered.clear();
            QAction* pick = nullptr;
            for (QAction* a : menu.actions()) {
                if (a->isSeparator())
                    continue;
                offered << a->text();
                if (!choose.isEmpty() && a->text() == choose && a->isEnabled())
                    pick = a;
            }
            return pick;
        });
    }
    ~MenuAnswer() { set_menu_runner({}); }
};

// Answers the price prompts with `answer` (Cancel when absent) and keeps what they asked.
struct PriceAnswer {
    std::optional<qint64> answer;
    QStringList titles;
    QStringList texts;
    QList<qint64> starts;

    PriceAnswer()
    {
        deal_seams::set_price_asker([this](const QString& title, const QString& text, qint64 start) {
            titles << title;
            texts << text;
            starts << start;
            return answer;
        });
    }
    ~PriceAnswer() { deal_seams::set_price_asker({}); }
};

} // namespace korvane::test
