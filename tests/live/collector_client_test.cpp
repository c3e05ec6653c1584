#include "live/client_launcher.h"
#include "live/live_ingest_server.h"
#include "live/log_tailer.h"

#include "temp_database.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "collected_lines.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace korvane {
namespace {

using Lines = test::CollectedLines;

// Waits by polling, for at most timeout_ms, and tells whether the client is gone, so a client that
// hangs fails the test and does not block it.
bool ends(ClientLauncher& launcher, int timeout_ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (launcher.running() && timer.elapsed() < timeout_ms)
        QThread::msleep(10);
    return !launcher.running();
}

// Creates missing parent folders and replaces old content. The assertion leaves only this helper:
// the test is marked as failed but its body runs on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// A missing or unreadable file gives empty bytes. A process id read from it is then 0, which the
// callers rule out before they pass it to kill.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets or clears an environment variable for one test and puts it back afterwards.
class EnvGuard final {
    // A second copy would restore the variable twice, possibly over a later change.
    Q_DISABLE_COPY_MOVE(EnvGuard)
public:
    // An empty value means the variable is removed. The old state is taken in the initialisers,
    // before the body changes anything. Only the pointer to the name is kept, so the name has to
    // outlive the guard, as a string literal does.
    EnvGuard(const char* name, const QString& value = {})
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    ~EnvGuard()
    {
        // The flag is needed because qgetenv returns empty bytes both for an unset variable and
        // for one set to nothing.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// The program folder and the install roots of a Windows machine, all in temp folders.
class ClientSearch : public ::testing::Test {
protected:
    // The order of these members matters: the paths are built from roots, and the guards at the
    // end use the paths. On the way out the guards go first and restore the environment while the
    // folders still exist.
    test::TempDatabase db;
    QTemporaryDir roots;
    QString pf = QDir(roots.path()).filePath(QStringLiteral("pf"));
    QString pf86 = QDir(roots.path()).filePath(QStringLiteral("pf86"));
    QString lad = QDir(roots.path()).filePath(QStringLiteral("lad"));
    QString res = QDir(roots.path()).filePath(QStringLiteral("res"));
    EnvGuard env_pf{"ProgramFiles", pf};
    EnvGuard env_pf86{"ProgramFiles(x86)", pf86};
    EnvGuard env_lad{"LOCALAPPDATA", lad};

    void SetUp() override
    {
        for (const QString& dir : {pf, pf86, lad, res})
            QDir().mkpath(dir);
        set_resource_dir(res);
    }
    // The resource folder is not tied to the launcher object, so it is reset here; otherwise later
    // tests would search a deleted folder.
    void TearDown() override { set_resource_dir(std::nullopt); }
};

TEST_F(ClientSearch, CandidatesInOrderThenOneLevelDeep)
{
    ClientLauncher launcher(db.db());
    EXPECT_FALSE(launcher.find_path().has_value());

    const QString prog = db.dir().path();
    const QStringList ordered{
        QDir(res).filePath(CLIENT_FILE),
        QDir(prog).filePath(CLIENT_FILE),
        QDir(prog).filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE),
        QDir(prog).filePath(QStringLiteral("albiondata-client/") + CLIENT_FILE),
        QDir(pf).filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE),
        QDir(pf86).filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE),
        QDir(lad).filePath(QStringLiteral("Programs/Albion Data Client/") + CLIENT_FILE),
        QDir(pf).filePath(QStringLiteral("Some Vendor/") + CLIENT_FILE),
        QDir(pf86).filePath(QStringLiteral("Other Vendor/") + CLIENT_FILE),
        QDir(lad).filePath(QStringLiteral("Programs/Third Vendor/") + CLIENT_FILE),
    };
    // Off Windows the file beside the program and the folder of the same name cannot both
    // be there: the folder's candidate is made once the file has gone.
    for (const QString& path : ordered)
        if (!QFileInfo(QFileInfo(path).path()).isFile())
            write_file(path, "x");
    // Two levels deep is not searched.
    write_file(QDir(pf).filePath(QStringLiteral("a/b/") + CLIENT_FILE), "x");
    // The list is worked off from the front: the first remaining candidate must win, and removing
    // it lets the next one show. A wrong order fails at the first path out of place. The file two
    // levels deep stays there throughout, so the empty result after the loop proves that it is not
    // found.
    for (const QString& path : ordered) {
        if (!QFileInfo::exists(path))
            write_file(path, "x");
        EXPECT_EQ(launcher.find_path(), path);
        QFile::remove(path);
    }
    EXPECT_FALSE(launcher.find_path().has_value());
}

TEST_F(ClientSearch, ChosenFileFirstAndIgnoredWhenGone)
{
    ClientLauncher launcher(db.db());
    const QString fallback = QDir(db.dir().path()).filePath(QStringLiteral("albiondata-client/") + CLIENT_FILE);
    write_file(fallback, "x");
    const QString chosen = QDir(roots.path()).filePath(QStringLiteral("elsewhere/client.exe"));
    write_file(chosen, "x");

    // The launcher already exists when the setting is written, so the path has to be read from the
    // settings at each search.
    db->settings().set(QStringLiteral("client_path"), chosen);
    EXPECT_EQ(launcher.find_path(), chosen);
    QFile::remove(chosen);
    EXPECT_EQ(launcher.find_path(), fallback);
    // A folder is not a program file.
    QDir().mkpath(chosen);
    EXPECT_EQ(launcher.find_path(), fallback);
}

TEST_F(ClientSearch, UnsetVariablesAreSkipped)
{
    // These guards lie on top of the fixture's. They are destroyed first and bring back its temp
    // folders, after which the fixture's guards bring back the machine's own values. The client
    // under pf sits in a regular candidate place, yet without the variable that place is not
    // looked at.
    EnvGuard clear_pf("ProgramFiles");
    EnvGuard clear_lad("LOCALAPPDATA");
    write_file(QDir(pf).filePath(QStringLiteral("Albion Data Client/") + CLIENT_FILE), "x");
    const QString x86 = QDir(pf86).filePath(QStringLiteral("Vendor/") + CLIENT_FILE);
    write_file(x86, "x");
    ClientLauncher launcher(db.db());
    EXPECT_EQ(launcher.find_path(), x86);
}

// "Any sub-folder": one the system marks hidden is searched as well.
TEST_F(ClientSearch, HiddenSubFolderIsSearched)
{
    // A leading dot hides a folder on Unix-like systems, and QDir listings leave hidden entries
    // out unless they are asked for.
    const QString hidden = QDir(lad).filePath(QStringLiteral("Programs/.vendor/") + CLIENT_FILE);
    write_file(hidden, "x");
    ClientLauncher launcher(db.db());
    EXPECT_EQ(launcher.find_path(), hidden);
}

// The Linux way: a client installed as a command is found on PATH, after every folder.
TEST_F(ClientSearch, OnPathLast)
{
    const QString bin = QDir(roots.path()).filePath(QStringLiteral("bin"));
    const QString on_path = QDir(bin).filePath(CLIENT_FILE);
    write_file(on_path, "x");
    // A command on PATH must be executable, so the owner's bit is added to the permissions the
    // file already has.
    QFile::setPermissions(on_path, QFile::permissions(on_path) | QFileDevice::ExeOwner);
    // PATH holds only this folder, so a client installed on the machine cannot answer in its
    // place.
    EnvGuard path("PATH", bin);
    ClientLauncher launcher(db.db());
    EXPECT_EQ(launcher.find_path(), on_path);
    const QString beside = QDir(db.dir().path()).filePath(CLIENT_FILE);
    write_file(beside, "x");
    EXPECT_EQ(launcher.find_path(), beside);
}

TEST(CaptureRights, HintOnlyForARefusedCapture)
{
    const QString path = QStringLiteral("/opt/adc/albiondata-client");
    // The two long literals join into one, so there are three messages. Either phrase is enough,
    // and upper case is matched too.
    for (const char* refused :
         {"Error opening device eth0: You don't have permission to capture on that device (socket: Operation not "
          "permitted)",
          "pcap: permission denied", "socket: OPERATION NOT PERMITTED"}) {
        const auto hint = capture_rights_hint(QString::fromUtf8(refused), path);
        ASSERT_TRUE(hint) << refused;
        EXPECT_TRUE(
            hint->contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip \"/opt/adc/albiondata-client\"")));
        EXPECT_TRUE(hint->contains(QStringLiteral("root")));
    }
    for (const char* other : {"", "panic: runtime error: index out of range", "no such device eth1"})
        EXPECT_FALSE(capture_rights_hint(QString::fromUtf8(other), path)) << other;
    EXPECT_TRUE(client_file_filter().contains(CLIENT_FILE));
}

// A copy of the stand-in client in a folder of its own, which is its working folder.
class FakeClient : public ::testing::Test {
protected:
    // The launcher in each test is a local, so it is destroyed before the database, the folder and
    // the collected lines that it uses. The copy gives each test its own control files: sleep.txt,
    // exit.txt, say.txt and ignore_term.txt must be written before the start, while args.txt and
    // pid.txt are read after it.
    test::TempDatabase db;
    QTemporaryDir folder;
    QString exe = QDir(folder.path()).filePath(IMAGE);
    Lines lines;

    void SetUp() override
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(FAKE_DATA_CLIENT), exe));
        QFile(exe).setPermissions(QFile(exe).permissions() | QFileDevice::ExeOwner);
        db->settings().set(QStringLiteral("client_path"), exe);
    }
    QString file(const char* name) const { return QDir(folder.path()).filePath(QString::fromUtf8(name)); }
};

TEST_F(FakeClient, StartsDirectlyAndReadsItsOutput)
{
    Lines receiver_errors;
    // Port 0 lets the system pick a free one, so the real port is known only after the start and
    // is asked for with bound_port.
    LiveIngestServer receiver(db.db(), 0, receiver_errors.callback());
    ASSERT_TRUE(receiver.start());
    const int port = receiver.bound_port();
    write_file(
        file("packet.json"),
        R"({"Orders":[{"Id":9649105993,"ItemTypeId":"T6_CAPE","ItemGroupTypeId":"T6_CAPE","LocationId":"3003",)"
        R"("QualityLevel":2,"EnchantmentLevel":0,"UnitPriceSilver":230680000,"Amount":41,"AuctionType":"request",)"
        R"("Expires":"3026-03-06T06:28:46.935876"}]})");
    write_file(file("exit.txt"), "3");
    db->settings().set(QStringLiteral("data_server_url"), QStringLiteral("http://127.0.0.1:9"));

    ClientLauncher launcher(db.db(), lines.callback());
    ASSERT_EQ(launcher.start(port), START_OK);
    ASSERT_TRUE(ends(launcher));

    const QString local = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The configured server joins the public one in the -i list, and the local receiver goes into
    // the -p list alone.
    EXPECT_EQ(
        QString::fromUtf8(read_file(file("args.txt"))).split(u'\n'),
        (QStringList{QStringLiteral("-i"), QStringLiteral("http://127.0.0.1:9,https+pow://albion-online-data.com"),
                     QStringLiteral("-p"), local}));
    // Both output channels end up in one list. Leading blanks survive, a byte that is not valid
    // UTF-8 becomes U+FFFD, and an exit code other than 0 adds a closing line from the launcher.
    EXPECT_EQ(lines.get(),
              (QStringList{QStringLiteral("fake client up"), QStringLiteral("  trailing blanks"),
                           QStringLiteral("bad \uFFFD byte"), QStringLiteral("on stderr"), QStringLiteral("posted 200"),
                           QStringLiteral("bye"), QStringLiteral("клиент завершился с кодом 3")}));

    receiver.stop();
    // The client posts to every target of both lists: the receiver only as the private one
    // gets the market page once.
    EXPECT_EQ(receiver.post_count(), 1);
    EXPECT_TRUE(receiver_errors.get().isEmpty()) << receiver_errors.get().join(u'\n').toStdString();
    EXPECT_EQ(db->live().live_stats().orders, 1);
}

TEST_F(FakeClient, CleanExitReportsNoCode)
{
    ClientLauncher launcher(db.db(), lines.callback());
    // With false as the second argument no private target is passed, so -p is absent. Exit code 0
    // adds no line, which leaves the client's own "bye" as the last one.
    ASSERT_EQ(launcher.start(8080, false), START_OK);
    ASSERT_TRUE(ends(launcher));
    EXPECT_EQ(lines.get().last(), QStringLiteral("bye"));
    EXPECT_EQ(QString::fromUtf8(read_file(file("args.txt"))).split(u'\n'),
              (QStringList{QStringLiteral("-i"), QStringLiteral("https+pow://albion-online-data.com")}));
}

// Ending the client and checking on it go through signals and POSIX tools here; on Windows
// the launcher ends it through taskkill, which these checks do not describe.
#ifndef Q_OS_WIN
TEST_F(FakeClient, StopEndsTheProcess)
{
    write_file(file("sleep.txt"), "60000");
    ClientLauncher launcher(db.db(), lines.callback());
    ASSERT_EQ(launcher.start(8080), START_OK);
    EXPECT_TRUE(launcher.running());
    // Seeing this line means the client is up, so its pid file can be read and it can be stopped
    // as a running process.
    ASSERT_TRUE(lines.wait_for(QStringLiteral("on stderr")));
    const qint64 pid = read_file(file("pid.txt")).toLongLong();
    // Needed before any kill call: a pid of 0 would address the whole process group of the test
    // itself.
    ASSERT_GT(pid, 0);

    launcher.stop();
    EXPECT_FALSE(launcher.running());
    QElapsedTimer timer;
    timer.start();
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child still
    // counts until its parent has collected it, so the check is repeated for up to 5 seconds.
    while (::kill(static_cast<pid_t>(pid), 0) == 0 && timer.elapsed() < 5000)
        QThread::msleep(10);
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the client outlived stop()";
    // An end by signal is reported as the negative signal number, so SIGTERM, which is 15, reads
    // as -15.
    EXPECT_TRUE(lines.wait_for(QStringLiteral("клиент завершился с кодом -%1").arg(SIGTERM)));
}

bool pid_alive(qint64 pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// A client that ignores the request to end would go on posting while the page says it
// stopped: it is ended outright once the tool time-out has passed, and the failure logged.
TEST_F(FakeClient, StopEndsAClientThatIgnoresTheRequest)
{
    write_file(file("sleep.txt"), "60000");
    write_file(file("ignore_term.txt"), "1");
    ClientLauncher launcher(db.db(), lines.callback());
    ASSERT_EQ(launcher.start(8080), START_OK);
    ASSERT_TRUE(lines.wait_for(QStringLiteral("on stderr")));
    const qint64 pid = read_file(file("pid.txt")).toLongLong();
    ASSERT_GT(pid, 0);

    launcher.stop();
    EXPECT_FALSE(launcher.running());
    // The closing line can come only after the wait for the polite request has run out, so it gets
    // three times the tool time-out. It names SIGKILL, which shows that the second step ended the
    // client.
    EXPECT_TRUE(lines.wait_for(QStringLiteral("клиент завершился с кодом -%1").arg(SIGKILL), 3 * TOOL_TIMEOUT_MS));
    EXPECT_FALSE(pid_alive(pid)) << "the client outlived stop()";
    EXPECT_TRUE(QString::fromUtf8(read_file(db.dir().file(QStringLiteral("korvane.log"))))
                    .contains(QStringLiteral("albiondata-client: не удалось завершить процесс")));
}

// Keeping the client collecting after exit is a setting; the launcher going away must not
// end it behind that setting's back.
TEST_F(FakeClient, LauncherGoneWithoutStopLeavesTheClientRunning)
{
    write_file(file("sleep.txt"), "60000");
    qint64 pid = 0;
    {
        ClientLauncher launcher(db.db(), lines.callback());
        ASSERT_EQ(launcher.start(8080), START_OK);
        ASSERT_TRUE(lines.wait_for(QStringLiteral("on stderr")));
        pid = read_file(file("pid.txt")).toLongLong();
        ASSERT_GT(pid, 0);
    }
    // The launcher is destroyed by now. The pause gives a wrongly sent signal time to take effect
    // before the process is checked. The test then kills the client itself, as no launcher is left
    // to do it.
    QThread::msleep(200);
    EXPECT_TRUE(pid_alive(pid));
    EXPECT_FALSE(lines.get().contains(QStringLiteral("клиент завершился с кодом -%1").arg(SIGKILL)));
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

#endif // Q_OS_WIN

#ifndef Q_OS_WIN
// The Linux client without capture rights ends at once: the page's log says how to grant them.
TEST_F(FakeClient, AQuickExitOnARefusedCaptureSaysHowToGrantTheRights)
{
    write_file(file("say.txt"), "Error opening device: You don't have permission to capture on that device");
    write_file(file("exit.txt"), "1");
    ClientLauncher launcher(db.db(), lines.callback());
    ASSERT_EQ(launcher.start(8080), START_OK);
    ASSERT_TRUE(ends(launcher));
    const QStringList got = lines.get();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_TRUE(got.last().contains(QStringLiteral("setcap cap_net_raw,cap_net_admin=eip \"%1\"").arg(exe)))
        << got.join(u'\n').toStdString();

    // Another failure gets no such advice.
    write_file(file("say.txt"), "panic: something else");
    Lines other;
    ClientLauncher again(db.db(), other.callback());
    ASSERT_EQ(again.start(8080), START_OK);
    ASSERT_TRUE(ends(again));
    EXPECT_FALSE(other.get().join(u'\n').contains(QStringLiteral("setcap")));
}
#endif

TEST_F(FakeClient, NotFoundAndNotStartable)
{
    ClientLauncher launcher(db.db(), lines.callback());
    const QString text = file("not-a-program.exe");
    write_file(text, "just text");
    // These permissions lack the execute bit, so the file is found but cannot be started. That is
    // a different result from finding no file at all, which is checked once both files are
    // removed.
    QFile(text).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    db->settings().set(QStringLiteral("client_path"), text);
    EXPECT_EQ(launcher.start(8080), START_ERROR);
    EXPECT_FALSE(launcher.running());

    QFile::remove(text);
    QFile::remove(exe);
    EXPECT_EQ(launcher.start(8080), START_NOTFOUND);
}

// The elevation path, with the Windows shell stood in for: a refused prompt is "error"
// with no tailer; an accepted one follows the client's log file from its start.
TEST_F(FakeClient, ElevationThroughTheShell)
{
    write_file(file("albiondata-client.log"), "already there\n");
    const QString local = QStringLiteral("http://127.0.0.1:8080");
    const struct {
        const char* name;
        int admin; // 1 yes, 0 no, -1 the question fails
        std::intptr_t shell_result;
        QString result;
        bool asked_shell;
        bool tailing;
    } cases[] = {
        {"refused prompt", 0, 5, START_ERROR, true, false},
        {"accepted", 0, 42, START_OK, true, true},
        {"failed question counts as no", -1, 42, START_OK, true, true},
        {"already elevated: started directly", 1, 42, START_OK, false, false},
    };
    // Each round asks whether the process is elevated. If not, or if the question throws, the
    // shell is called: its result 5 counts as refused and 42 as accepted. If it is, the client
    // starts directly, the shell stays unused and no log is followed, since the output is read
    // from the process.
    for (const auto& c : cases) {
        QStringList asked;
        Lines seen;
        ClientLauncher launcher(db.db(), seen.callback());
        launcher.set_shell_services(
            ShellServices{[&] {
                              if (c.admin < 0)
                                  throw std::runtime_error("shell32");
                              return c.admin == 1;
                          },
                          [&](const QString& f, const QString& parameters, const QString& folder_) {
                              asked << f << parameters << folder_;
                              return c.shell_result;
                          }});
        // Removed in every round, so that finding the file later proves a start in this round.
        QFile::remove(file("args.txt"));
        EXPECT_EQ(launcher.start(8080), c.result) << c.name;
        EXPECT_EQ(launcher.tailing(), c.tailing) << c.name;
        if (c.asked_shell) {
            // The shell takes all arguments as one string, so each address list is quoted, and
            // paths use the system's own separators.
            EXPECT_EQ(asked,
                      (QStringList{QDir::toNativeSeparators(exe),
                                   QStringLiteral("-i \"https+pow://albion-online-data.com\" -p \"%1\"").arg(local),
                                   QDir::toNativeSeparators(folder.path())}))
                << c.name;
        } else {
            EXPECT_TRUE(asked.isEmpty()) << c.name;
            EXPECT_TRUE(ends(launcher)) << c.name;
            EXPECT_TRUE(QFileInfo::exists(file("args.txt"))) << c.name;
        }
        if (c.tailing) {
            // The log's old first line must be delivered, which shows that reading begins at the
            // start of the file. The file keeps growing over the rounds, so each round appends its
            // own name as a line that no earlier round wrote.
            EXPECT_TRUE(seen.wait_for(QStringLiteral("already there"))) << c.name;
            QFile log(file("albiondata-client.log"));
            ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Append));
            log.write(QByteArray(c.name) + "\n");
            log.close();
            EXPECT_TRUE(seen.wait_for(QString::fromUtf8(c.name))) << c.name;
        }
        launcher.stop();
        EXPECT_FALSE(launcher.tailing()) << c.name;
    }
}

TEST(ProcessListCacheTest, ProbesOnlyWhenTheAnswerIs15SecondsOld)
{
    const auto [time, clock] = manual_clock(QDateTime::currentDateTimeUtc());
    // Moves the clock to an absolute second by advancing it by the difference, so the times below
    // can be read as positions on one line.
    const auto at = [&time, &clock](double seconds) {
        time->advance_ms(qint64(seconds * 1000) - clock.monotonic_ms());
    };
    at(100.0);
    int probes = 0;
    bool answer = true;
    ProcessListCache cache(
        [&] {
            ++probes;
            return answer;
        },
        clock);

    EXPECT_TRUE(cache.get());
    answer = false;
    // The first answer dates from 100.0. At 114.9 it is 14.9 seconds old and still used; at 115.0
    // it is exactly 15 and a new probe runs. That restarts the count, so at 129.0 the answer is
    // only 14 seconds old.
    at(114.9);
    EXPECT_TRUE(cache.get()); // still the cached "running"
    EXPECT_EQ(probes, 1);
    at(115.0);
    EXPECT_FALSE(cache.get());
    EXPECT_EQ(probes, 2);
    at(129.0);
    EXPECT_FALSE(cache.get());
    EXPECT_EQ(probes, 2);

    // A probe that fails counts as "not running", and is cached like any answer.
    ProcessListCache failing(
        [&] {
            ++probes;
            // The return after the throw is never reached but gives the lambda its bool type. The
            // counter goes on from 2, so a total of 3 after two calls means the failure was stored
            // and not probed again.
            throw std::runtime_error("tasklist");
            return true;
        },
        clock);
    EXPECT_FALSE(failing.get());
    EXPECT_FALSE(failing.get());
    EXPECT_EQ(probes, 3);
}

TEST(Tasklist, OutputListsTheClient)
{
    const struct {
        const char* name;
        QByteArray output;
        bool listed;
    } cases[] = {
        {"listed",
         "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
         "========================= ======== ================ =========== ============\r\n"
         "albiondata-client.exe        11472 Console                    1     24 120 K\r\n",
         true},
        {"upper case", "ALBIONDATA-CLIENT.EXE         11472 Services                   0     24 120 K\r\n", true},
        {"none running", "INFO: No tasks are running which match the specified criteria.\r\n", false},
        {"localised none", "\xc8\xcd\xd4\xce\xd0\xcc\xc0\xd6\xc8\xdf: \xc7\xe0\xe4\xe0\xf7\xe8 \xed\xe5\xf2.\r\n",
         false},
        {"other image", "albiondata-client-old.exe     11472 Console                    1     24 120 K\r\n", false},
        {"empty", "", false},
    };
    // The image name decides, in any letter case and as a whole: a client with "-old" in its name
    // does not count. The localised message contains bytes that are not valid UTF-8 and must still
    // come out as not listed.
    for (const auto& c : cases)
        EXPECT_EQ(tasklist_shows_client(c.output), c.listed) << c.name;
}

#ifndef Q_OS_WIN // sh and sleep
TEST(RunTool, OutputFailureAndTimeOut)
{
    // Both channels come back as one text, and exit code 4 does not turn it into a failure. No
    // value is kept for a tool that cannot be started or runs out of time.
    const auto out =
        run_tool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 4")});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, QByteArray("out\nerr\n"));

    EXPECT_FALSE(run_tool(QStringLiteral("/nonexistent/tasklist"), {}).has_value());

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(run_tool(QStringLiteral("sleep"), {QStringLiteral("30")}, 300).has_value());
    EXPECT_LT(timer.elapsed(), 10000); // real time: the child must be gone long before its 30 s
}
#endif

class LogTail : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(CLIENT_LOG);
    Lines lines;

    // Append mode creates the file when it is missing, so the first call also covers a log that
    // appears later.
    void append(const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.write(bytes);
    }
};

TEST_F(LogTail, FromTheStartThenNewLinesThenAfterTruncation)
{
    LogTailer tailer(path, lines.callback());
    tailer.poll_once(); // no file yet
    EXPECT_TRUE(lines.get().isEmpty());

    // Blank lines are dropped, and trailing spaces and the carriage return are cut off, so two of
    // the four lines remain.
    append("old one\n\n   \nold two  \r\n");
    tailer.poll_once();
    EXPECT_EQ(lines.get(), (QStringList{QStringLiteral("old one"), QStringLiteral("old two")}));

    tailer.poll_once(); // nothing new
    append("new \xfe\n");
    tailer.poll_once();
    EXPECT_EQ(lines.get().last(), QStringLiteral("new \uFFFD"));
    EXPECT_EQ(lines.get().size(), 3);

    // 30 bytes have been read by now and the new content has 6. A size below the read position is
    // the sign of a restarted log.
    write_file(path, "fresh\n"); // shorter than what was read: read again from the start
    tailer.poll_once();
    EXPECT_EQ(lines.get().mid(3), (QStringList{QStringLiteral("fresh")}));
}

TEST_F(LogTail, ThreadFollowsTheFileAndSurvivesAFailingCallback)
{
    append("first\nsecond\n");
    int calls = 0;
    // The throw loses "first" for good: it is not delivered again, and the thread has to carry on
    // with "second". The counter and the collected lines are declared before the tailer, so they
    // outlive its thread.
    LogTailer tailer(path, [&, cb = lines.callback()](const QString& line) {
        if (++calls == 1)
            throw std::runtime_error("interface gone");
        cb(line);
    });
    tailer.start(20);
    EXPECT_TRUE(tailer.active());
    ASSERT_TRUE(lines.wait_for(QStringLiteral("second")));
    append("third\n");
    ASSERT_TRUE(lines.wait_for(QStringLiteral("third")));
    tailer.stop();
    EXPECT_FALSE(tailer.active());
    EXPECT_EQ(lines.get(), (QStringList{QStringLiteral("second"), QStringLiteral("third")}));
}

} // namespace
} // namespace korvane
