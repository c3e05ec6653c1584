/*
 * Two fakes that look up an item id taken from the request path: one answers with localized names
 * as JSON, the other with a PNG. Both install _answer as the handler of their own HTTP server,
 * whose thread then reads what the test's thread stores, hence the mutex in each. An id that was
 * set wins, then the answer-all switch supplies a generated reply, and otherwise the reply is 404.
 */
#include "fake_game_services.h"

#include "fake_market_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace korvane::test {

QByteArray tiny_png()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
}

FakeGameinfoService::FakeGameinfoService()
{
    m_http.set_handler([this](const HttpRequestRecord& r) { return _answer(r); });
}

void FakeGameinfoService::set_names(const QString& base_id, const QMap<QString, QString>& names, bool capitalised_key)
{
    std::lock_guard lock(m_mutex);
    // Setting the same base id again replaces both its names and its key style.
    m_names.insert(base_id, {names, capitalised_key});
}

void FakeGameinfoService::set_answer_all(bool on)
{
    std::lock_guard lock(m_mutex);
    m_all = on;
}

HttpReply FakeGameinfoService::_answer(const HttpRequestRecord& r)
{
    static const QString prefix = QStringLiteral("/api/gameinfo/items/");
    static const QString suffix = QStringLiteral("/data");
    if (!r.path.startsWith(prefix) || !r.path.endsWith(suffix))
        return HttpReply::status_only(404);
    // For "/api/gameinfo/items/T4_BAG/data" the path has 31 characters, the prefix 20 and the
    // suffix 5, which leaves the 6 of "T4_BAG".
    const QString id =
        QUrl::fromPercentEncoding(r.path.mid(prefix.size(), r.path.size() - prefix.size() - suffix.size()).toLatin1());
    QPair<QMap<QString, QString>, bool> entry;
    {
        // The entry is copied under the lock, so the JSON below is built without blocking the
        // setters.
        std::lock_guard lock(m_mutex);
        auto it = m_names.constFind(id);
        if (it != m_names.constEnd())
            entry = *it;
        else if (m_all)
            entry = {{{QStringLiteral("EN-US"), QStringLiteral("Item ") + id},
                      {QStringLiteral("RU-RU"), QStringLiteral("Предмет ") + id}},
                     false};
        else
            return HttpReply::status_only(404);
    }
    QJsonObject names;
    for (auto it = entry.first.cbegin(); it != entry.first.cend(); ++it)
        names.insert(it.key(), it.value());
    QJsonObject body{
        {QStringLiteral("uniqueName"), id},
        {QStringLiteral("tier"), 4},
        {entry.second ? QStringLiteral("LocalizedNames") : QStringLiteral("localizedNames"), names},
        {QStringLiteral("localizedDescriptions"), QJsonObject{{QStringLiteral("EN-US"), QStringLiteral("…")}}}};
    return HttpReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
}

FakeRenderService::FakeRenderService()
{
    m_http.set_handler([this](const HttpRequestRecord& r) { return _answer(r); });
}

void FakeRenderService::set_icon(const QString& item_id, const QByteArray& png)
{
    std::lock_guard lock(m_mutex);
    m_icons.insert(item_id, png);
}

void FakeRenderService::set_answer_all(bool on)
{
    std::lock_guard lock(m_mutex);
    m_all = on;
}

HttpReply FakeRenderService::_answer(const HttpRequestRecord& r)
{
    static const QString prefix = QStringLiteral("/v1/item/");
    if (!r.path.startsWith(prefix) || !r.path.endsWith(QLatin1String(".png")))
        return HttpReply::status_only(404);
    // The path arrives still encoded and without its query, so "T4_BAG%401.png" has its
    // 4-character extension cut and decodes to "T4_BAG@1", the form set_icon must be given.
    const QString id =
        QUrl::fromPercentEncoding(r.path.mid(prefix.size(), r.path.size() - prefix.size() - 4).toLatin1());
    std::lock_guard lock(m_mutex);
    auto it = m_icons.constFind(id);
    if (it != m_icons.constEnd())
        return HttpReply::bytes(*it, "image/png");
    if (m_all)
        return HttpReply::bytes(tiny_png(), "image/png");
    return HttpReply::status_only(404);
}

} // namespace korvane::test
