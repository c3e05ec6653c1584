#pragma once

#include "fake_http_server.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <mutex>

namespace korvane::test {

// A valid 1×1 PNG, for icon answers.
QByteArray tiny_png();

// The game's item information service: "/api/gameinfo/items/{base id}/data", 404 for an
// id it does not know, names under "localizedNames" with upper-case language keys.
class FakeGameinfoService final {
    Q_DISABLE_COPY_MOVE(FakeGameinfoService)
public:
    FakeGameinfoService();
    FakeHttpServer& http() { return m_http; }
    QString base_url() const { return m_http.base_url(); }

    // `names`: language code ("RU-RU", "EN-US", …) -> name. `capitalised_key` answers
    // under "LocalizedNames", as some older items do.
    void set_names(const QString& base_id, const QMap<QString, QString>& names, bool capitalised_key = false);
    // Every id not set answers with generated names (benchmarks).
    void set_answer_all(bool on);

private:
    HttpReply _answer(const HttpRequestRecord& r);

    std::mutex m_mutex;
    QHash<QString, QPair<QMap<QString, QString>, bool>> m_names;
    bool m_all = false;
    FakeHttpServer m_http;
};

// The game's icon service: "/v1/item/{full id}.png?size=64", PNG or 404.
class FakeRenderService final {
    Q_DISABLE_COPY_MOVE(FakeRenderService)
public:
    FakeRenderService();
    FakeHttpServer& http() { return m_http; }
    QString base_url() const { return m_http.base_url(); }

    void set_icon(const QString& item_id, const QByteArray& png = tiny_png());
    void set_answer_all(bool on);

private:
    HttpReply _answer(const HttpRequestRecord& r);

    std::mutex m_mutex;
    QHash<QString, QByteArray> m_icons;
    bool m_all = false;
    FakeHttpServer m_http;
};

} // namespace korvane::test
