#include "live/client_launcher.h"
#include "live/dll_collector.h"

#include "temp_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QTemporaryDir>
#include <QThread>

#include "collected_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>

namespace korvane {
namespace {

using Lines = test::CollectedLines;

// The test's own handle on the stand-in library the collector loads: the same loaded
// image, so its control exports steer what the collector sees.
class FakeLibrary final {
public:
    FakeLibrary()
        : m_lib(QStringLiteral(FAKE_KORVCAP))
    {
        reset = resolve<void (*)(std::int32_t, std::int32_t, std::int32_t)>("FakeKvnReset");
        push_raw = resolve<void (*)(const char*, std::int32_t, std::int32_t)>("FakeKvnPush");
        calls = resolve<std::int32_t (*)(std::int32_t)>("FakeKvnCalls");
        targets_fn = resolve<void (*)(std::int32_t, char*, std::int32_t)>("FakeKvnTargets");
    }
    // The size goes along with the bytes because a line may be sent without a closing NUL, which
    // the flag controls.
    void push(const QByteArray& bytes, bool terminated = true)
    {
        push_raw(bytes.constData(), static_cast<std::int32_t>(bytes.size()), terminated ? 1 : 0);
    }
    QString targets(int which)
    {
        char out[512];
        targets_fn(which, out, sizeof out);
        return QString::fromUtf8(out);
    }

    void (*reset)(std::int32_t start_result, std::int32_t running_after_start, std::int32_t running_now) = nullptr;
    std::int32_t (*calls)(std::int32_t which) = nullptr; // 0 starts, 1 stops

private:
    template <typename Fn> Fn resolve(const char* name)
    {
        auto fn = reinterpret_cast<Fn>(m_lib.resolve(name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    QLibrary m_lib;
    void (*push_raw)(const char*, std::int32_t, std::int32_t) = nullptr;
    void (*targets_fn)(std::int32_t, char*, std::int32_t) = nullptr;
};

class Dll : public ::testing::Test {
protected:
    test::TempDatabase db;
    FakeLibrary fake;
    Lines lines;
    void SetUp() override { fake.reset(1, 1, 0); }
};

TEST_F(Dll, BindsTheFourExportsAndStartsWithTheShareTargets)
{
    db->settings().set(QStringLiteral("data_server_url"), QStringLiteral("https://data.example.org"));
    DllCollector collector(db.db(), lines.callback(), QStringLiteral(FAKE_KORVCAP));
    ASSERT_TRUE(collector.available()) << collector.load_error().value_or(QString()).toStdString();
    EXPECT_FALSE(collector.load_error().has_value());
    EXPECT_FALSE(collector.running());

    EXPECT_EQ(collector.start(8080), START_OK);
    // The library does no proof of work: the project's own upload address is left out.
    EXPECT_EQ(fake.targets(0), QStringLiteral("https://data.example.org"));
    EXPECT_EQ(fake.targets(1), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_TRUE(collector.running());
    EXPECT_TRUE(collector.polling());

    // Lite: no local target, and the private target is passed as the empty text.
    EXPECT_EQ(collector.start(0, false), START_OK);
    EXPECT_EQ(fake.targets(0), QStringLiteral("https://data.example.org"));
    EXPECT_EQ(fake.targets(1), QString());

    collector.stop();
    EXPECT_FALSE(collector.running());
    EXPECT_EQ(fake.calls(1), 1);
    EXPECT_TRUE(collector.polling()); // stop alone leaves the poller running
    collector.close();
    EXPECT_FALSE(collector.polling());
    EXPECT_EQ(fake.calls(1), 2);
}

TEST_F(Dll, ZeroWhileAlreadyCollectingIsOkWithoutAPoller)
{
    // Start returns 0 while the library says it is collecting, and the collector takes that as
    // success. Since this start began nothing, no poller is added.
    fake.reset(0, 1, 1);
    DllCollector collector(db.db(), lines.callback(), QStringLiteral(FAKE_KORVCAP));
    EXPECT_EQ(collector.start(8080), START_OK);
    EXPECT_EQ(fake.calls(0), 1);
    EXPECT_FALSE(collector.polling());
}

TEST_F(Dll, ZeroWhileNotCollectingIsErrorAndTheLibraryExplains)
{
    fake.reset(0, 0, 0);
    DllCollector collector(db.db(), lines.callback(), QStringLiteral(FAKE_KORVCAP));
    // Queued before start(), so the line reaches the callback only because the poller is started
    // even when start() fails; otherwise the reason for the failure would stay in the library.
    fake.push("npcap: no adapter");
    EXPECT_EQ(collector.start(8080), START_ERROR);
    EXPECT_TRUE(collector.polling());
    ASSERT_TRUE(lines.wait_for_count(1));
    EXPECT_EQ(lines.get(), QStringList{QStringLiteral("npcap: no adapter")});
    // A second start does not add a second poller.
    EXPECT_EQ(collector.start(8080), START_ERROR);
    collector.close();
    EXPECT_FALSE(collector.polling());
}

TEST_F(Dll, PolledLinesAreDecodedAndBounded)
{
    int calls = 0;
    DllCollector collector(
        db.db(),
        [&, cb = lines.callback()](const QString& line) {
            if (++calls == 1)
                throw std::runtime_error("interface gone");
            cb(line);
        },
        QStringLiteral(FAKE_KORVCAP));
    fake.push("lost to a failing callback");
    fake.push("Привет \xff");
    fake.push("");
    fake.push(QByteArray(POLL_BUFFER + 100, 'a'), false); // no NUL anywhere in the buffer
    fake.push("after");
    ASSERT_EQ(collector.start(8080), START_OK);
    ASSERT_TRUE(lines.wait_for_count(4));
    const QStringList got = lines.get();
    EXPECT_EQ(got.at(0), QStringLiteral("Привет \uFFFD"));
    EXPECT_EQ(got.at(1), QString());
    EXPECT_EQ(got.at(2), QString(POLL_BUFFER, u'a'));
    EXPECT_EQ(got.at(3), QStringLiteral("after"));
}

TEST_F(Dll, LoadFailuresLeaveItUnavailable)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(NAME);
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library");
    }
    // The first path holds plain text, the second a library that does not satisfy the collector.
    // Both must end alike: a load error with the same prefix, START_NOTFOUND from start() and one
    // log entry each.
    for (const QString& path : {junk, QStringLiteral(FAKE_KORVCAP_NO_POLL)}) {
        DllCollector collector(db.db(), lines.callback(), path);
        EXPECT_FALSE(collector.available()) << path.toStdString();
        ASSERT_TRUE(collector.load_error().has_value());
        EXPECT_TRUE(collector.load_error()->startsWith(QStringLiteral("не удалось загрузить korvcap.dll: ")))
            << collector.load_error()->toStdString();
        EXPECT_EQ(collector.start(8080), START_NOTFOUND);
        EXPECT_FALSE(collector.running());
        collector.close(); // harmless without a library
    }
    QFile log(db.dir().file(QStringLiteral("korvane.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count(QStringLiteral("DllCollector: загрузка DLL не удалась")), 2);
}

TEST_F(Dll, SearchAndThePlatformGate)
{
    QTemporaryDir resources;
    set_resource_dir(resources.path());
    DllCollector collector(db.db());
    if constexpr (!ON_WINDOWS) {
        EXPECT_FALSE(collector.available());
        EXPECT_EQ(collector.load_error(), QStringLiteral("DLL-сборщик собран только под Windows"));
        EXPECT_EQ(collector.start(8080), START_NOTFOUND);
        // Whoever needs a collector then falls back to the data client, keeping the reason.
        const CollectorChoice choice = make_collector(db.db());
        EXPECT_NE(dynamic_cast<ClientLauncher*>(choice.collector.get()), nullptr);
        EXPECT_EQ(choice.load_error, QStringLiteral("DLL-сборщик собран только под Windows"));
    }
    const QString in_program = QDir(db.dir().path()).filePath(NAME);
    const QString in_resources = QDir(resources.path()).filePath(NAME);
    // A library beside the test program could be found too, so an empty result is expected only
    // when there is none.
    if (!QFileInfo::exists(QDir(QCoreApplication::applicationDirPath()).filePath(NAME))) {
        EXPECT_FALSE(collector.find_path().has_value());
    }
    // Opening for writing creates an empty file, which is enough because find_path() only has to
    // locate it. This copy stays in place, so the later result shows that the resource folder
    // ranks higher.
    QFile(in_program).open(QIODevice::WriteOnly);
    EXPECT_EQ(collector.find_path(), in_program);
    QFile(in_resources).open(QIODevice::WriteOnly);
    EXPECT_EQ(collector.find_path(), in_resources);
    set_resource_dir(std::nullopt);
}

} // namespace
} // namespace korvane
