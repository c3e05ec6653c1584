#include "live/page/live_page_readers.h"

#include "base/applog.h"

#include <QImageReader>

namespace korvane {

IconReader::IconReader(Database* db, QStringList item_ids, int size, QObject* parent)
    : QObject(parent)
    , m_db(db)
    , m_ids(std::move(item_ids))
    , m_size(size)
{
    // Qt finds its image plugins the first time a picture is decoded, and on Windows that
    // search matches file names with a regular expression. Done on a worker thread, it leaves
    // the thread a thread_local that MinGW's runtime destroys after freeing its storage, so
    // the thread's exit faults and the program then hangs at its own exit. The constructor
    // runs on the owner's thread: let the search happen here.
    static const bool plugins_found = (QImageReader::supportedImageFormats(), true);
    Q_UNUSED(plugins_found);
}

void IconReader::run()
{
    IconImages icons;
    try {
        for (const QString& id : std::as_const(m_ids)) {
            if (m_stop)
                break;
            std::optional<QImage> picture;
            QImage image;
            if (const auto bytes = m_db->names().get_icon(id);
                bytes && !bytes->isEmpty() && image.loadFromData(*bytes) && !image.isNull())
                picture = image.scaled(m_size, m_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            icons.insert(id, picture);
        }
    } catch (...) {
        log_exc(QStringLiteral("Сканер IRL: не удалось прочитать значки"));
    }
    emit read(icons);
}

} // namespace korvane
