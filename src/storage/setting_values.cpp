/*
 * Turns whatever a setting holds into the kind of value the caller wants. The read functions fetch
 * through stored(), hand the result to a converter (read_text checks the kind itself) and take the
 * fallback when nothing usable comes back. In the converters nullopt means "no usable value",
 * which is distinct from false or 0.
 */
#include "storage/setting_values.h"

#include "base/applog.h"
#include "storage/database.h"

#include <algorithm>
#include <cmath>

namespace korvane::settings {

namespace {

// A failed read is logged and becomes an invalid QVariant, which the converters treat like an
// absent setting, so callers get their fallback.
QVariant stored(Database& db, const QString& key)
{
    try {
        return db.settings().get(key);
    } catch (...) {
        log_exc(QStringLiteral("Настройки: не удалось прочитать %1").arg(key));
        return {};
    }
}

// Texts such as "nan" and "inf" parse as doubles. They are dropped here because the size test in
// as_whole would let a NaN through to the integer cast.
std::optional<double> finite(double v)
{
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

} // namespace

std::optional<bool> as_switch(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Int:
        return value.toLongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString t = value.toString().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            return true;
        if (t.isEmpty() || t == QLatin1String("false") || t == QLatin1String("0"))
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> as_number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
        return double(value.toLongLong());
    case QMetaType::Double:
        return finite(value.toDouble());
    case QMetaType::QString: {
        bool ok = false;
        const double v = value.toString().trimmed().toDouble(&ok);
        return ok ? finite(v) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> as_whole(const QVariant& value)
{
    // Integers and integer texts are taken before the detour through double, which is exact only
    // up to 2^53: "9007199254740993" would come back as 9007199254740992.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    const auto v = as_number(value);
    // Beyond ±2^62 a double has no whole-number meaning worth keeping for a setting.
    if (!v || std::fabs(*v) > 4.6e18)
        return std::nullopt;
    // Under the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    return qint64(std::nearbyint(*v));
}

bool read_switch(Database& db, const QString& key, bool fallback)
{
    return as_switch(stored(db, key)).value_or(fallback);
}

qint64 read_whole(Database& db, const QString& key, qint64 fallback)
{
    return as_whole(stored(db, key)).value_or(fallback);
}

qint64 read_whole(Database& db, const QString& key, qint64 fallback, qint64 low, qint64 high)
{
    // The fallback is clamped as well: with bounds 1 to 10, a fallback of 0 reads as 1. `low` must
    // not exceed `high`.
    return std::clamp(read_whole(db, key, fallback), low, high);
}

double read_number(Database& db, const QString& key, double fallback)
{
    return as_number(stored(db, key)).value_or(fallback);
}

QString read_text(Database& db, const QString& key, const QString& fallback)
{
    const QVariant v = stored(db, key);
    if (!v.isValid() || v.isNull())
        return fallback;
    // toString() of a list or map is empty, which would pass for a stored empty text.
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QVariantMap)
        return fallback;
    return v.toString();
}

SaleWay read_bm_sale_way(Database& db)
{
    return sale_way_from_text(read_text(db, BM_SALE_WAY_KEY, sale_way_key(SaleWay::sell_order)));
}

} // namespace korvane::settings
