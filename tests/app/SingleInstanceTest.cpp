// One launcher per data folder, with the real program as child processes under the
// offscreen platform. A --play that reaches the running launcher shows as its request
// for the game archive.
#include "SingleInstance.h"
#include "install/RepoDownloader.h"
#include "support/Paths.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <memory>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    // Returns once the process has started, which is earlier than the moment it listens, so
    // callers that need a reachable launcher wait on listening() or answering(). The caller owns
    // the process, and destroying a QProcess kills a child that still runs.
    std::unique_ptr<QProcess> launch(const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Sends the child's downloads to the test server, where plays() can count them.
        environment.insert(QStringLiteral("LANTERNVALE_CODE_HOST"), m_server.address());
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(LV_PROGRAM), arguments);
        // An EXPECT, because ASSERT macros return without a value and do not compile in a function
        // that returns one.
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Looks only for the file, so a true result does not prove that anyone accepts connections
    // there; answering() tests that.
    [[nodiscard]] bool listening() const { return QFileInfo::exists(m_socket); }

    // A socket file left by a killed launcher refuses connections.
    [[nodiscard]] bool answering() const
    {
        // Each call makes a real connection and drops it without sending a byte, so the launcher
        // must cope with such a peer.
        QLocalSocket probe;
        probe.connectToServer(m_socket);
        return probe.waitForConnected(1000);
    }

    // Gives false when the process still runs after the wait, as a start that opened its own
    // window would.
    static bool ended(QProcess &process)
    {
        return TestSupport::waitFor([&] { return process.state() == QProcess::NotRunning; });
    }

    static void stop(QProcess &process)
    {
        // Sends SIGKILL, so the child gets no chance to tidy up. waitForFinished() then collects
        // it; a process that has already ended is left alone.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    [[nodiscard]] int plays() const { return m_server.requestCount(m_archive); }

    TestHttpServer m_server;
    // Just the path of the archive's URL, since the children ask the test server for it instead of
    // the real host.
    const QString m_archive = RepoDownloader::zipURL().path();
    // Worked out in the test process when the fixture is built. It matches the children's socket
    // because they inherit the environment from which the root is derived.
    const QString m_socket = SingleInstance::socketPath(Paths::root());
};

} // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsItsCommandLineOverAndExits)
{
    auto first = launch();
    // Without this wait the second start could win the race and become the running launcher
    // itself.
    ASSERT_TRUE(TestSupport::waitFor([&] { return listening(); }));

    auto second = launch({QStringLiteral("--play")});
    ASSERT_TRUE(ended(*second));
    // Checked before the exit code, which means something only after a normal exit.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return plays() == 1; })) << "the running launcher pressed Play";

    auto third = launch();
    ASSERT_TRUE(ended(*third));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(plays(), 1) << "a start without --play only raises the window";
    stop(*first);
}

TEST_F(SingleInstanceTest, AKilledLauncherDoesNotBlockTheNextStart)
{
    auto killed = launch();
    ASSERT_TRUE(TestSupport::waitFor([&] { return listening(); }));
    killed->kill();
    killed->waitForFinished();
    ASSERT_TRUE(listening()) << "SIGKILL leaves the socket file behind";

    auto next = launch();
    // listening() would be true at once here because of the leftover file, so only a successful
    // connection shows that the new launcher is up.
    ASSERT_TRUE(TestSupport::waitFor([&] { return answering(); })) << "the next start listens on a fresh socket";
    auto later = launch({QStringLiteral("--play")});
    ASSERT_TRUE(ended(*later));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return plays() == 1; }));
    EXPECT_EQ(next->state(), QProcess::Running);
    stop(*next);
}

TEST_F(SingleInstanceTest, StartsAtTheSameInstantGiveOneLauncher)
{
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(launch());
    // Each comparison adds 0 or 1, so the result is the number of starts that have ended.
    auto finished = [&] {
        int count = 0;
        for (const auto &process : starts)
            count += process->state() == QProcess::NotRunning;
        return count;
    };
    // Of four starts, three must hand over and end while one stays. The same count is checked
    // again after the later start, which catches a survivor that quits as well.
    ASSERT_TRUE(TestSupport::waitFor([&] { return finished() == 3; }));
    for (const auto &process : starts) {
        // The survivor is skipped because it has no exit status yet.
        if (process->state() == QProcess::NotRunning) {
            EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(process->exitCode(), 0);
        }
    }
    // The one left is the launcher every later start reaches.
    auto later = launch({QStringLiteral("--play")});
    ASSERT_TRUE(ended(*later));
    EXPECT_EQ(later->exitCode(), 0);
    EXPECT_TRUE(TestSupport::waitFor([&] { return plays() == 1; }));
    EXPECT_EQ(finished(), 3);
    for (const auto &process : starts)
        stop(*process);
}

// In process: the running launcher's side of the channel against peers that are not launchers.
TEST(SingleInstanceChannel, StrangersAreDroppedAndALauncherIsHeard)
{
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/data");
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary) << running.problem().toStdString();
    QList<QStringList> heard;
    // The receiving side lives on this thread, so the list fills only while the test processes
    // events, as it does inside waitFor.
    QObject::connect(&running, &SingleInstance::received, [&](const QStringList &arguments) { heard << arguments; });

    // The empty entry is a peer that connects and then says nothing. It does not close the
    // connection itself, so the running side has to give up on it.
    const QByteArray strangers[] = {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray()};
    for (const QByteArray &bytes : strangers) {
        SCOPED_TRACE(bytes.isEmpty() ? "silent peer" : "wrong greeting");
        QLocalSocket peer;
        peer.connectToServer(SingleInstance::socketPath(folder));
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        EXPECT_TRUE(TestSupport::waitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_TRUE(peer.readAll().isEmpty()) << "a stranger gets no answer";
    }
    EXPECT_TRUE(heard.isEmpty());

    // A later start blocks while it waits for the answer, so it runs on a thread of its own.
    SingleInstance::Role role = SingleInstance::Role::Alone;
    // The instance is created inside the lambda so that it belongs to the new thread, while this
    // thread stays free to answer it. The role is written there and read here only after the
    // thread has finished.
    std::unique_ptr<QThread> later(QThread::create([&] {
        SingleInstance instance(folder);
        // The second argument has spaces and non-ASCII letters: it must arrive as one entry,
        // neither split nor re-encoded.
        role = instance.start({QStringLiteral("--play"), QStringLiteral("ünïcode & spaces")});
    }));
    later->start();
    ASSERT_TRUE(TestSupport::waitFor([&] { return later->isFinished(); }));
    EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.first(), (QStringList{QStringLiteral("--play"), QStringLiteral("ünïcode & spaces")}));
}

// The desktop's startup id and activation token travel with the command line, so the
// running launcher may take the focus and end the desktop's busy cursor; a launcher
// of before, which sends no activation, is still heard.
TEST(SingleInstanceChannel, TheActivationTravelsWithTheCommandLine)
{
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/data");
    SingleInstance running(folder);
    ASSERT_EQ(running.start({}), SingleInstance::Role::Primary) << running.problem().toStdString();
    QList<std::pair<QStringList, SingleInstance::Activation>> heard;
    QObject::connect(&running, &SingleInstance::received,
                     [&](const QStringList &arguments, const SingleInstance::Activation &activation) { heard.append({arguments, activation}); });

    // Both fields are filled, with a non-ASCII letter in the token, so a lost, swapped or mangled
    // field fails the comparison below.
    const SingleInstance::Activation given{QStringLiteral("gtk-launch-1234-host-lanternvale_TIME98765"), QStringLiteral("wayland token ü")};
    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> later(QThread::create([&] {
        SingleInstance instance(folder);
        role = instance.start({QStringLiteral("--play")}, given);
    }));
    later->start();
    ASSERT_TRUE(TestSupport::waitFor([&] { return later->isFinished(); }));
    EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard[0].first, QStringList{QStringLiteral("--play")});
    EXPECT_EQ(heard[0].second, given);

    // The older message: its greeting, then the command line only.
    QLocalSocket old;
    old.connectToServer(SingleInstance::socketPath(folder));
    ASSERT_TRUE(old.waitForConnected(5000));
    {
        QDataStream out(&old);
        // Pins the encoding, so the bytes stay the same whichever Qt 6 the test is built with.
        out.setVersion(QDataStream::Qt_6_0);
        out << quint32(0x4c565031) << QStringList{QStringLiteral("--play")};
    }
    ASSERT_TRUE(TestSupport::waitFor([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1].first, QStringList{QStringLiteral("--play")});
    // The missing activation must come out as an empty one, not as what the previous message
    // carried.
    EXPECT_EQ(heard[1].second, SingleInstance::Activation{});
}

// A launcher of before, still running across an upgrade: it knows only the message
// without the activation and drops anything else unanswered. The later start still
// hands its command line over instead of opening a second window.
TEST(SingleInstanceChannel, ALauncherOfBeforeStillTakesTheCommandLine)
{
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/data");
    const QString path = SingleInstance::socketPath(folder);
    // Private, as the launcher makes it when there is no runtime folder.
    QDir().mkpath(QFileInfo(path).path());
    QFile::setPermissions(QFileInfo(path).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The test takes the lock file beside the socket, as a running launcher would, so the later
    // start cannot become the primary. A flock belongs to the open file, so it also holds against
    // a second open in the same process. LOCK_NB makes a lock that is already taken fail at once
    // instead of hanging.
    const int lock = ::open(QFile::encodeName(path + QStringLiteral(".lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Clears a leftover socket file, since listen() fails when the name is taken.
    QLocalServer::removeServer(path);
    QLocalServer old;
    ASSERT_TRUE(old.listen(path)) << old.errorString().toStdString();
    QStringList heard;
    int dropped = 0;
    QObject::connect(&old, &QLocalServer::newConnection, [&] {
        QLocalSocket *peer = old.nextPendingConnection();
        // The pointer is captured by value because the local variable is gone when data arrives.
        // Passing the peer as context ends the connection together with it.
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [&, peer] {
            QDataStream in(peer);
            in.setVersion(QDataStream::Qt_6_0);
            // A message may arrive in pieces. If commitTransaction() fails, the stream goes back
            // to the start and the next readyRead reads the greeting again.
            in.startTransaction();
            quint32 header = 0;
            QStringList arguments;
            in >> header;
            // With fewer than four bytes the status is not Ok, so the header's 0 is not mistaken
            // for an unknown greeting; the commit below then fails and waits for more.
            if (in.status() == QDataStream::Ok && header != 0x4c565031) {
                ++dropped;
                peer->abort();
                return;
            }
            in >> arguments;
            if (!in.commitTransaction())
                return;
            heard = arguments;
            // This one byte is the answer the later start waits for; it is flushed before the
            // connection is closed.
            peer->write("1");
            peer->flush();
            peer->disconnectFromServer();
        });
    });

    SingleInstance::Role role = SingleInstance::Role::Alone;
    std::unique_ptr<QThread> later(QThread::create([&] {
        SingleInstance instance(folder);
        role = instance.start({QStringLiteral("--play")}, {QStringLiteral("startup-id"), QString()});
    }));
    later->start();
    // The lock must stay held until the thread is done, or the later start could take over as
    // primary.
    ASSERT_TRUE(TestSupport::waitFor([&] { return later->isFinished(); }));
    ::close(lock);
    EXPECT_EQ(role, SingleInstance::Role::Forwarded);
    // One drop means two attempts: the message with the activation was refused, then the older
    // form got through.
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(heard, QStringList{QStringLiteral("--play")});
}

// Without a runtime folder, what another user makes first in the shared temporary
// folder (their folder, or a link) must not keep later starts from handing over.
TEST_F(SingleInstanceTest, WithoutARuntimeFolderAnotherUsersFolderInTheTemporaryFolderChangesNothing)
{
    // Value and presence are saved separately, since an unset variable and an empty one both read
    // as empty. Children started below inherit the unset state.
    const QByteArray outerRuntime = qgetenv("XDG_RUNTIME_DIR");
    const bool runtimeWasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString planted = QDir::tempPath() + QStringLiteral("/lanternvale-platformer-") + QString::number(::geteuid());
    const QString elsewhere = TestSupport::scratchDir();
    enum class Plant { Link, ForeignFolder };
    for (const Plant plant : {Plant::Link, Plant::ForeignFolder}) {
        SCOPED_TRACE(plant == Plant::Link ? "a link" : "another user's folder");
        // The second round needs the name free again, or mkdir would fail on the first round's
        // link.
        Paths::removeQuietly(planted);
        if (plant == Plant::Link) {
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(planted).constData()), 0);
        } else {
            // Giving a folder to another user takes root, so an ordinary run covers the link
            // alone.
            if (::geteuid() != 0) {
                std::printf("another user's folder needs root to make; tried the link only\n");
                continue;
            }
            ASSERT_EQ(::mkdir(QFile::encodeName(planted).constData(), 0755), 0);
            ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0) << "nobody";
        }

        const QString socket = SingleInstance::socketPath(Paths::root());
        // The socket must move to the cache folder, away from the name planted in the shared
        // temporary folder.
        EXPECT_TRUE(socket.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QLatin1Char('/'))) << socket.toStdString();
        EXPECT_LE(socket.size(), 100);
        const auto note = SingleInstance::socketNote(Paths::root());
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->contains(QFileInfo(socket).path())) << note->toStdString();
        EXPECT_TRUE(note->contains(QStringLiteral("XDG_RUNTIME_DIR"))) << note->toStdString();

        // The server keeps counting across rounds, so each round compares with its own start: 0 to
        // 1 in the first, 1 to 2 in the second.
        const int playsBefore = plays();
        auto first = launch();
        // The fixture's listening() and answering() use the path worked out while XDG_RUNTIME_DIR
        // was still in place, so this probe connects to the new path.
        ASSERT_TRUE(TestSupport::waitFor([&] {
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(1000);
        })) << "the first start listens";
        auto second = launch({QStringLiteral("--play")});
        ASSERT_TRUE(ended(*second)) << "the second start ran a window of its own";
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(TestSupport::waitFor([&] { return plays() == playsBefore + 1; })) << "the running launcher pressed Play";
        EXPECT_EQ(first->state(), QProcess::Running);
        stop(*first);
    }
    Paths::removeQuietly(planted);
    if (runtimeWasSet)
        qputenv("XDG_RUNTIME_DIR", outerRuntime);
}

TEST(SingleInstanceChannel, OneSocketPerDataFolder)
{
    const QString a = SingleInstance::socketPath(QStringLiteral("/home/me/.local/share/Lanternvale Platformer"));
    // The same folder spelled differently: "./x/.." cancels out and the trailing slash drops, so
    // both spellings must give one socket.
    EXPECT_EQ(a, SingleInstance::socketPath(QStringLiteral("/home/me/.local/share/./x/../Lanternvale Platformer/")));
    EXPECT_NE(a, SingleInstance::socketPath(QStringLiteral("/home/you/.local/share/Lanternvale Platformer")));
    EXPECT_LE(a.size(), 100) << "a local socket's path has a small limit";
}
