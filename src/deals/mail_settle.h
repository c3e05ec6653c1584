#pragma once

#include "records/market_notice.h"
#include "storage/deal_store.h"
#include "storage/notice_store.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Settling the deal journal from the game's market mail: which listed deal a mail is about
// (pure), and the writes that settle it, record it, dismiss it or undo it.
namespace korvane {

class Database;

inline const QString NOTICE_NEW = QStringLiteral("new");         // stored, not looked at yet
inline const QString NOTICE_WAITING = QStringLiteral("waiting"); // in the "From mail" list
inline const QString NOTICE_SETTLED = QStringLiteral("settled");
inline const QString NOTICE_DISMISSED = QStringLiteral("dismissed");

// What of a deal the matching looks at.
struct ListedDeal {
    qint64 id = 0;
    QString character;
    QString item_id;
    qint64 qty = 0;
    double list_price = 0;
    QString list_ts;
};

// What a notice does to one deal: `sold` units become a sold deal at the notice's price,
// `returned` units go back to "bought". deal_id 0: no deal fits.
struct SettlePlan {
    qint64 deal_id = 0;
    qint64 sold = 0;
    qint64 returned = 0;
};

// One settled notice, for the tray.
struct MailOutcome {
    qint64 notice_id = 0;
    qint64 deal_id = 0;
    QString name;
    QString kind;
    qint64 sold = 0;
    qint64 returned = 0;
};

// A notice whose fields make sense at all: a known kind, a mail id, a positive amount and
// price, and for an expiry a sold count within the amount.
bool notice_usable(const MarketNotice& notice);

// The deal a notice settles among the listed deals (any order), or deal_id 0.
// A sale: deals of its item, narrowed to its character when some name it, holding at least
// its amount; the one listed at its price, else the oldest listing.
// An expiry (its item is unreliable): the listed deals of its price and amount, narrowed to
// its character the same way; only exactly one such deal settles.
SettlePlan plan_settlement(const MarketNotice& notice, const QList<ListedDeal>& listed);

// The plan when the player assigns a notice to an unsold deal of his choice; deal_id 0 when
// the deal cannot hold it (too few units).
SettlePlan plan_for_deal(const MarketNotice& notice, const ListedDeal& deal);

ListedDeal listed_deal_of(const Deal& deal);

// Every notice still "new", in arrival order: settled when the setting `mail_settle` is on
// and one deal fits, otherwise put in the "From mail" list.
QList<MailOutcome> settle_new_notices(Database& db);

// Applies a plan to the stored notice `notice_id` in one transaction; nullopt when the deal
// is gone or already sold, or the notice is no longer open.
std::optional<MailOutcome> apply_settlement(Database& db, qint64 notice_id, const SettlePlan& plan);

// A waiting notice as a new deal sold at its price (bought for 0: the mail does not say).
std::optional<MailOutcome> record_notice_as_deal(Database& db, qint64 notice_id, const QString& name);
void dismiss_notice(Database& db, qint64 notice_id);

// The notice that settled this deal (the sold part or the deal it was taken from); nullopt
// when none did.
std::optional<qint64> settling_notice(Database& db, qint64 deal_id);
// Restores the deal as it was before the settlement and returns the notice to the list.
bool undo_mail_settlement(Database& db, qint64 deal_id);

// The notices in the "From mail" list, oldest first; the deals settled from mail.
QList<StoredNotice> waiting_notices(Database& db);
QList<qint64> mail_settled_deals(Database& db);

// While a dialog edits the journal, settling waits: the dialog's save would otherwise write
// over the settlement (a quantity it read before the split, say).
namespace journal_edits {
class Guard final {
    Q_DISABLE_COPY_MOVE(Guard)
public:
    Guard();
    ~Guard();
};
bool busy();
// Called once, on the GUI thread, when the last guard goes.
void when_idle(std::function<void()> run);
} // namespace journal_edits

// Settles newly stored notices on the GUI thread, where the journal is edited, and reports
// each settlement.
class MailSettler final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MailSettler)
public:
    explicit MailSettler(Database& db, QObject* parent = nullptr);
    // Settles what is new now, or as soon as no dialog edits the journal.
    void settle();

signals:
    void settled(const QList<korvane::MailOutcome>& outcomes);

private:
    Database& m_db;
    bool m_waiting = false;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::MailOutcome)
