#pragma once

#include "records/market_notice.h"
#include "storage/store_base.h"

namespace korvane {

// One stored notice: the mail as received, what became of it ("new", "waiting", "settled",
// "dismissed") and, once settled, the sold deal, the deal it came from and that deal's
// fields before (JSON text).
struct StoredNotice {
    qint64 id = 0;
    MarketNotice notice;
    QString state;
    std::optional<qint64> deal_id;
    std::optional<qint64> source_id;
    std::optional<QString> before;
};

// The player's market mail as the receiver hands it over, kept once per mail id, and what
// became of each notice.
class NoticeStore final : private StoreBase {
    Q_DISABLE_COPY_MOVE(NoticeStore)
public:
    explicit NoticeStore(Database& base)
        : StoreBase(base)
    {
    }
    // Stores each notice once per mail id, state "new"; a notice without a mail id is
    // stored every time. Returns how many rows were added.
    qsizetype add_notices(const QList<MarketNotice>& notices);
    std::optional<StoredNotice> notice(qint64 notice_id);
    // The notice while it is still "new" or "waiting".
    std::optional<StoredNotice> open_notice(qint64 notice_id);
    QList<StoredNotice> notices_in_state(const QString& state); // arrival order
    // The newest settled notice whose sold deal or source deal is `deal_id`.
    std::optional<qint64> settling_notice_of(qint64 deal_id);
    QList<qint64> notice_settled_deals();
    // state "new" -> "waiting"; "new" or "waiting" -> "dismissed".
    void hold_notice(qint64 notice_id);
    void dismiss_open_notice(qint64 notice_id);
    // Records the settlement on the notice: the sold deal, the deal it came from (none for a
    // notice recorded as a deal of its own) and that deal's fields before (JSON).
    void mark_notice_settled(qint64 notice_id, qint64 deal_id, std::optional<qint64> source_id, const QVariant& before);
    // Back to the list, its settlement forgotten.
    void reopen_notice(qint64 notice_id);
};

} // namespace korvane
