#pragma once

#include <QString>

#include <optional>

namespace korvane {

// One market mail as the capture client posts it: a filled sell order ("sale") or an
// expired one ("expiry"). Fields the body lacked stay absent; nothing is made up.
struct MarketNotice {
    std::optional<qint64> mail_id; // the mail's own id: the same mail read twice counts once
    QString kind;                  // "sale" or "expiry"; an unknown type keeps the client's text
    QString character_id;          // may be empty: the client had not seen the character yet
    QString character;
    QString item_id;     // as sent; in an expiry the client puts the amount's text here
    QString location_id; // as for orders: a number in decimal, a text unchanged
    std::optional<qint64> amount;
    std::optional<qint64> unit_price; // whole silver
    std::optional<qint64> sold;       // expiries: units sold before the order expired
    QString expires;
    QString received; // local time, yyyy-MM-ddTHH:mm:ss
};

inline const QString NOTICE_SALE = QStringLiteral("sale");
inline const QString NOTICE_EXPIRY = QStringLiteral("expiry");

} // namespace korvane
