/*
 * Keeps settings as JSON text, one row per key, and decodes them on reading.
 */
#include "storage/settings_store.h"

#include "storage/json_text.h"

namespace korvane {

QVariant SettingsStore::get(const QString& key, const QVariant& fallback)
{
    std::lock_guard guard(m_lock);
    const auto row = one(QStringLiteral("SELECT value FROM settings WHERE key = ?"), {key});
    if (!row || row->at(0).isNull())
        return fallback;
    const QString text = row->at(0).toString();
    if (const auto decoded = from_json_text(text))
        return *decoded;
    // Text that does not decode is handed back as it stands, not replaced by the fallback.
    return text;
}

void SettingsStore::set(const QString& key, const QVariant& value)
{
    execute(QStringLiteral("INSERT OR REPLACE INTO settings VALUES (?, ?)"), {key, to_json_text(value)});
}

} // namespace korvane
