/*
 * Closes listed deals from market notices and can undo it. A notice is first turned into a plan,
 * which only names a deal and how many units sold or came back; apply_settlement() then carries it
 * out in one transaction and saves the deal's earlier state with the notice.
 * undo_mail_settlement() reads that saved state to put the deal back. Notices that fit no deal are
 * held, to be recorded as a new deal or dismissed. MailSettler runs the batch, but waits while a
 * journal_edits::Guard exists.
 */
#include "deals/mail_settle.h"

#include "base/applog.h"
#include "storage/database.h"
#include "storage/setting_values.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Used when a notice names no character but still has to become a deal.
const QString DEFAULT_CHARACTER = QStringLiteral("Основной");

// A deal's field back as the cell it came from: an absent one binds as NULL.
template <typename T> QVariant cell(const std::optional<T>& field)
{
    return field ? QVariant(*field) : QVariant();
}

// An absent field is written as an explicit null, so undo can give the column back its NULL.
template <typename T> QJsonValue json_cell(const std::optional<T>& field)
{
    return field ? QJsonValue(*field) : QJsonValue(QJsonValue::Null);
}

// JSON null and empty text both turn into an empty variant, which binds as NULL.
QVariant null_if_empty(const QVariant& v)
{
    return v.isNull() || v.toString().isEmpty() ? QVariant() : v;
}

// Older listing first; the id decides between listings of one second.
bool older(const ListedDeal& a, const ListedDeal& b)
{
    // Listing times are compared as text, and a deal without one sorts first.
    if (a.list_ts != b.list_ts)
        return a.list_ts < b.list_ts;
    return a.id < b.id;
}

// The deals of the notice's character when some deal names it, otherwise all of them.
QList<ListedDeal> by_character(const QList<ListedDeal>& deals, const QString& character)
{
    if (character.isEmpty())
        return deals;
    QList<ListedDeal> own;
    for (const ListedDeal& d : deals)
        if (d.character == character)
            own << d;
    // Falls back to every deal when no deal carries the character's name, so a differently named
    // character does not block a match.
    return own.isEmpty() ? deals : own;
}

} // namespace

// A sale must name its item, because it is matched by item. An expiry is matched by price and
// quantity instead, so it needs no item but must say how many of its units sold, from 0 up to the
// full amount.
bool notice_usable(const MarketNotice& n)
{
    if (n.kind != NOTICE_SALE && n.kind != NOTICE_EXPIRY)
        return false;
    if (!n.amount || *n.amount <= 0 || !n.unit_price || *n.unit_price <= 0)
        return false;
    if (n.kind == NOTICE_SALE)
        return !n.item_id.isEmpty();
    return n.sold && *n.sold >= 0 && *n.sold <= *n.amount;
}

// An empty plan means no deal was chosen, and callers test its `deal_id` for that. Nothing is
// written here.
SettlePlan plan_settlement(const MarketNotice& n, const QList<ListedDeal>& listed)
{
    if (!notice_usable(n))
        return {};
    const double price = double(*n.unit_price);
    if (n.kind == NOTICE_EXPIRY) {
        QList<ListedDeal> same;
        // An expiry must fit the listing exactly. With 10 units at 500 of which 4 sold, a listing
        // of 10 at 500 gives a plan of 4 sold and 6 returned.
        for (const ListedDeal& d : listed)
            if (d.list_price == price && d.qty == *n.amount)
                same << d;
        same = by_character(same, n.character);
        // Two equal listings cannot be told apart, so neither is chosen.
        if (same.size() != 1)
            return {};
        return {same.front().id, *n.sold, *n.amount - *n.sold};
    }
    QList<ListedDeal> of_item;
    for (const ListedDeal& d : listed)
        if (d.item_id == n.item_id)
            of_item << d;
    QList<ListedDeal> fits;
    // The character is applied before the quantity: if the character's own listings of the item
    // are too small, other characters' listings are not tried.
    for (const ListedDeal& d : by_character(of_item, n.character))
        if (d.qty >= *n.amount)
            fits << d;
    if (fits.isEmpty())
        return {};
    std::sort(fits.begin(), fits.end(), older);
    // The list is sorted oldest first, so this finds the oldest listing at the exact price.
    // Without one, the oldest listing that is large enough is taken at whatever price it has.
    const auto at_price =
        std::find_if(fits.cbegin(), fits.cend(), [&](const ListedDeal& d) { return d.list_price == price; });
    const ListedDeal& pick = at_price != fits.cend() ? *at_price : fits.front();
    return {pick.id, *n.amount, 0};
}

// The deal is already chosen, so item, price and character are not compared; only the quantity
// must suffice.
SettlePlan plan_for_deal(const MarketNotice& n, const ListedDeal& deal)
{
    if (!notice_usable(n))
        return {};
    if (n.kind == NOTICE_SALE)
        return deal.qty >= *n.amount ? SettlePlan{deal.id, *n.amount, 0} : SettlePlan{};
    if (deal.qty < *n.sold)
        return {};
    // What returns is the rest of the deal, not of the notice: a deal of 8 with a notice of 4 sold
    // out of 10 gives 4 sold and 4 returned.
    return {deal.id, *n.sold, deal.qty - *n.sold};
}

ListedDeal listed_deal_of(const Deal& d)
{
    ListedDeal out;
    out.id = d.id;
    out.character = d.character.value_or(QString());
    out.item_id = d.item_id.value_or(QString());
    out.qty = d.qty.value_or(0);
    // A missing price becomes 0, which never equals a usable notice's price, since that must be
    // positive.
    out.list_price = d.list_price.value_or(0);
    out.list_ts = d.list_ts.value_or(QString());
    return out;
}

std::optional<MailOutcome> apply_settlement(Database& db, qint64 notice_id, const SettlePlan& plan)
{
    std::optional<MailOutcome> out;
    db.in_one_transaction([&] {
        // Both are read again inside the transaction, because the plan may rest on older data. A
        // notice no longer open or a deal already sold ends the call with no result and no write.
        const std::optional<StoredNotice> stored = db.notices().open_notice(notice_id);
        const std::optional<Deal> deal = db.deals().unsold_deal(plan.deal_id);
        if (!stored || !deal)
            return;
        const MarketNotice& n = stored->notice;
        const qint64 qty = deal->qty.value_or(0);
        // The plan must move at least one unit and no more than the deal holds now.
        if (!n.unit_price || plan.sold < 0 || plan.returned < 0 || plan.sold + plan.returned > qty ||
            plan.sold + plan.returned == 0)
            return;
        const double price = double(*n.unit_price);
        const QString when = n.received;
        // A mail is only ever about a sell order: a deal the player never marked listed is
        // listed at the mail's price then, so the sale is taxed as one from an order.
        const bool was_listed = !deal->list_ts.value_or(QString()).isEmpty();
        const QVariant list_price = was_listed ? cell(deal->list_price) : QVariant(price);
        const QVariant list_ts = was_listed ? cell(deal->list_ts) : QVariant(when);

        // Must be filled from the deal as read, before the calls below change it; undo has no
        // other source for these values.
        QJsonObject before;
        before.insert(QLatin1String("status"), json_cell(deal->status));
        before.insert(QLatin1String("list_price"), json_cell(deal->list_price));
        before.insert(QLatin1String("list_ts"), json_cell(deal->list_ts));
        before.insert(QLatin1String("sold_price"), json_cell(deal->sold_price));
        before.insert(QLatin1String("sold_ts"), json_cell(deal->sold_ts));
        // Counts the units split off into a row of their own. It stays 0 when the deal itself is
        // marked sold, as there is then nothing to give back.
        qint64 moved = 0;
        qint64 sold_id = plan.deal_id;
        // A deal of 10 with 4 sold and 6 returned becomes a new sold row of 4, and the original
        // goes back to bought. With all 10 sold, the original row itself is closed.
        if (plan.sold == qty) {
            db.deals().settle_whole_deal(plan.deal_id, list_price, list_ts, price, when);
        } else {
            if (plan.sold > 0) {
                sold_id = db.deals().split_sold_deal(plan.deal_id, plan.sold, list_price, list_ts, price, when);
                moved = plan.sold;
            }
            if (plan.returned > 0)
                db.deals().return_deal_to_bought(plan.deal_id);
        }
        before.insert(QLatin1String("moved"), moved);
        // The sold row and the source deal are stored separately. They are equal when nothing was
        // split off, and undo relies on that to avoid deleting the player's own deal.
        db.notices().mark_notice_settled(notice_id, sold_id, plan.deal_id,
                                         QString::fromUtf8(QJsonDocument(before).toJson(QJsonDocument::Compact)));
        MailOutcome o;
        o.notice_id = notice_id;
        o.deal_id = sold_id;
        o.name = deal->name.value_or(QString());
        o.kind = n.kind;
        o.sold = plan.sold;
        o.returned = plan.returned;
        out = o;
    });
    return out;
}

QList<MailOutcome> settle_new_notices(Database& db)
{
    QList<MailOutcome> outcomes;
    const QList<StoredNotice> fresh = db.notices().notices_in_state(NOTICE_NEW);
    if (fresh.isEmpty())
        return outcomes;
    // When the switch is off, fresh notices are still moved out of the new state, by holding each
    // one below.
    const bool enabled = settings::read_switch(db, QStringLiteral("mail_settle"), true);
    // Read once for the whole batch (a journal may list thousands) and kept in step with
    // what each settlement did to it.
    QList<ListedDeal> listed;
    if (enabled)
        for (const Deal& d : db.deals().journal(QStringLiteral("Все"), QStringLiteral("listed")))
            listed << listed_deal_of(d);
    for (const StoredNotice& stored : fresh) {
        const qint64 id = stored.id;
        const MarketNotice& n = stored.notice;
        std::optional<MailOutcome> done;
        // Without its mail id a notice cannot be told from the same mail read again: the
        // player decides about it.
        if (enabled && n.mail_id) {
            const SettlePlan plan = plan_settlement(n, listed);
            // A plan can still fail when applied, so only a returned outcome counts as settled.
            if (plan.deal_id)
                done = apply_settlement(db, id, plan);
            if (done) {
                const auto at = std::find_if(listed.begin(), listed.end(),
                                             [&](const ListedDeal& d) { return d.id == plan.deal_id; });
                if (at != listed.end()) {
                    // Keeps the next notice from counting units already sold: after 4 of 10 are
                    // sold, only 6 are left to match.
                    at->qty -= plan.sold;
                    if (at->qty <= 0 || plan.returned > 0)
                        listed.erase(at); // sold out, or back to "bought"
                }
            }
        }
        if (done)
            outcomes << *done;
        else
            db.notices().hold_notice(id);
    }
    return outcomes;
}

std::optional<MailOutcome> record_notice_as_deal(Database& db, qint64 notice_id, const QString& name)
{
    std::optional<MailOutcome> out;
    db.in_one_transaction([&] {
        const std::optional<StoredNotice> stored = db.notices().open_notice(notice_id);
        if (!stored)
            return;
        const MarketNotice& n = stored->notice;
        if (!notice_usable(n))
            return;
        const bool sale = n.kind == NOTICE_SALE;
        // An expiry records only the units that sold; with none sold there is no deal to add.
        const qint64 qty = sale ? *n.amount : *n.sold;
        if (qty <= 0)
            return;
        const double price = double(*n.unit_price);
        const std::optional<qint64> deal_id =
            db.deals().add_sold_deal(n.character.isEmpty() ? DEFAULT_CHARACTER : n.character,
                                     sale ? n.item_id : QString(), name, qty, price, n.received);
        if (!deal_id)
            return;
        // No source deal is stored, which tells undo that this row was created from the notice and
        // can be deleted whole.
        db.notices().mark_notice_settled(notice_id, *deal_id, std::nullopt, QVariant());
        MailOutcome o;
        o.notice_id = notice_id;
        o.deal_id = *deal_id;
        o.name = name;
        o.kind = n.kind;
        o.sold = qty;
        out = o;
    });
    return out;
}

void dismiss_notice(Database& db, qint64 notice_id)
{
    db.notices().dismiss_open_notice(notice_id);
}

std::optional<qint64> settling_notice(Database& db, qint64 deal_id)
{
    return db.notices().settling_notice_of(deal_id);
}

// Everything happens in one transaction, and false means that no settling notice was found for the
// deal.
bool undo_mail_settlement(Database& db, qint64 deal_id)
{
    bool done = false;
    db.in_one_transaction([&] {
        const std::optional<qint64> id = settling_notice(db, deal_id);
        if (!id)
            return;
        const std::optional<StoredNotice> n = db.notices().notice(*id);
        if (!n)
            return;
        const qint64 sold_id = n->deal_id.value_or(0);
        const std::optional<qint64> source = n->source_id;
        if (!source) {
            db.deals().delete_deal(sold_id); // recorded from the list
        } else {
            const QJsonObject before = QJsonDocument::fromJson(n->before.value_or(QString()).toUtf8()).object();
            const qint64 moved = before.value(QLatin1String("moved")).toInteger();
            // Different ids mean the sold units were split off. For 4 sold out of 10, the row of 4
            // is deleted and the source goes from 6 back to 10.
            if (sold_id != *source) {
                db.deals().delete_deal(sold_id);
                // Given back by count, not set to the old quantity: a later mail may have taken
                // units from the same deal, and its own undo gives those back.
                db.deals().give_back_units(*source, moved);
            }
            const auto field = [&before](const char* name) {
                return null_if_empty(before.value(QLatin1String(name)).toVariant());
            };
            // Runs for split and whole settlements alike, since a return to bought also changed
            // the source deal's state.
            db.deals().restore_deal_state(*source, field("status"), field("list_price"), field("list_ts"),
                                          field("sold_price"), field("sold_ts"));
        }
        // The notice is open again afterwards, so it can be settled, recorded or dismissed anew.
        db.notices().reopen_notice(*id);
        done = true;
    });
    return done;
}

QList<StoredNotice> waiting_notices(Database& db)
{
    return db.notices().notices_in_state(NOTICE_WAITING);
}

QList<qint64> mail_settled_deals(Database& db)
{
    return db.notices().notice_settled_deals();
}

// ---- dialogs that edit the journal

namespace journal_edits {

namespace {
// Counts the guards alive, so nested or parallel dialogs keep the journal busy until the last one
// closes.
int g_open = 0;
QList<std::function<void()>> g_idle;
} // namespace

Guard::Guard()
{
    ++g_open;
}

Guard::~Guard()
{
    if (--g_open > 0)
        return;
    // The queue is emptied before anything is scheduled, so each callback runs once and later
    // additions wait for the next idle moment.
    const QList<std::function<void()>> run = std::exchange(g_idle, {});
    // Run from the event loop, after the guard's destructor has returned. Another guard may exist
    // by then, so a callback has to check busy() itself.
    for (const auto& f : run)
        QTimer::singleShot(0, QCoreApplication::instance(), [f] { f(); });
}

bool busy()
{
    return g_open > 0;
}

void when_idle(std::function<void()> run)
{
    // Only stored here and started when the last guard goes. Added while no guard exists, it waits
    // for a later one to close, so check busy() first.
    g_idle << std::move(run);
}

} // namespace journal_edits

MailSettler::MailSettler(Database& db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
    // Lets outcomes travel through queued connections; the static makes it happen once per
    // process.
    static const bool registered = [] {
        qRegisterMetaType<MailOutcome>();
        qRegisterMetaType<QList<MailOutcome>>();
        return true;
    }();
    Q_UNUSED(registered);
}

void MailSettler::settle()
{
    if (journal_edits::busy()) {
        // However many calls arrive while a dialog is open, one callback is queued, and its single
        // run picks up all new notices.
        if (!m_waiting) {
            m_waiting = true;
            // The settler may be destroyed before the callback runs; the pointer is then null and
            // the callback does nothing.
            QPointer<MailSettler> self(this);
            journal_edits::when_idle([self] {
                if (!self)
                    return;
                // Cleared before the retry, so that settle() can queue itself again if another
                // dialog has opened meanwhile.
                self->m_waiting = false;
                self->settle();
            });
        }
        return;
    }
    QList<MailOutcome> outcomes;
    // A failure is logged and ends the run without a signal, so no exception reaches the event
    // loop that may have called this.
    try {
        outcomes = settle_new_notices(m_db);
    } catch (...) {
        log_exc(QStringLiteral("Почта: не удалось закрыть сделки"));
        return;
    }
    if (!outcomes.isEmpty())
        emit settled(outcomes);
}

} // namespace korvane
