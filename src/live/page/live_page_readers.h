#pragma once

#include "live/live_stats_reader.h"
#include "storage/database.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace korvane {

// Decoded icons by item id; an absent or unreadable icon is kept as nullopt, so that it is
// not looked up again.
using IconImages = QHash<QString, std::optional<QImage>>;

// Reads and decodes a batch of stored icons, scaled to `size`, off the GUI thread.
class IconReader final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(IconReader)
public:
    IconReader(Database* db, QStringList item_ids, int size, QObject* parent = nullptr);

    // Emits read once with every icon read before a stop or a failure (the failure logged).
    void run();
    // The icons not read yet are skipped.
    void stop() { m_stop = true; }

signals:
    void read(const korvane::IconImages& icons);

private:
    Database* m_db;
    QStringList m_ids;
    int m_size;
    std::atomic<bool> m_stop{false};
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::IconImages)
