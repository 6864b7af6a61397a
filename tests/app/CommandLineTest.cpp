// The program's command line, run as the real program with no display at all.
#include "CommandLine.h"
#include "install/RepoDownloader.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace {

struct Outcome {
    // Stays -1 after a crash, which matches none of the statuses the cases expect.
    int status = -1;
    QString out;
    QString err;
};

// Starts from the real environment, so the program still finds its libraries, and drops the
// platform choice too: an inherited "offscreen" would let a window open without a display.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

Outcome runProgram(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStringLiteral(LV_PROGRAM), arguments);
    // An ASSERT cannot be used in a function that returns a value, and going on lets the code
    // below collect the output and stop the process.
    EXPECT_TRUE(process.waitForFinished(60000)) << "the program did not end";
    Outcome run;
    if (process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    // Reached after a timeout. The second wait lets the killed process end before the QProcess
    // goes out of scope.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return run;
}

} // namespace

TEST(CommandLine, AnswersWithoutADisplay)
{
    // Taken from the program's own function, so a new wording of the usage needs no change here.
    const QString usage = CommandLine::usage();
    const QString version = QStringLiteral("Lanternvale Platformer " LV_VERSION "\n");
    // The cases also fix which option wins: --help beats --version whatever comes first, and an
    // unknown option beats --help. Answers go to stdout with status 0, errors to stderr with
    // status 2 and nothing on stdout.
    struct Case {
        QStringList arguments;
        int status;
        QString out;
        QString errStart; // empty: stderr must be empty
    } cases[] = {
        {{"--help"}, 0, usage, {}},
        {{"-h"}, 0, usage, {}},
        {{"--version"}, 0, version, {}},
        {{"--play", "--version"}, 0, version, {}},
        {{"--version", "--help"}, 0, usage, {}},
        {{"--frobnicate"}, 2, {}, "lanternvale-platformer: unknown option '--frobnicate'\n"},
        {{"--help", "--nope"}, 2, {}, "lanternvale-platformer: unknown option '--nope'\n"},
        {{"--play=now"}, 2, {}, "lanternvale-platformer: option '--play' takes no value\n"},
        {{"game.zip"}, 2, {}, "lanternvale-platformer: unexpected argument 'game.zip'\n"},
        {{"-platform"}, 2, {}, "lanternvale-platformer: option '-platform' needs a value\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = runProgram(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.toStdString(), c.out.toStdString());
        if (c.errStart.isEmpty()) {
            EXPECT_EQ(run.err.toStdString(), "");
        } else {
            EXPECT_TRUE(run.err.startsWith(c.errStart)) << run.err.toStdString();
            // Together with the check above, this pins the order on stderr: the error line first,
            // the usage last.
            EXPECT_TRUE(run.err.endsWith(usage)) << "the usage follows the finding";
        }
    }
}

TEST(CommandLine, ParsesPlayAndLetsQtOptionsThrough)
{
    using A = CommandLine::Action;
    // "offscreen" after "-platform" is taken as its value; read on its own it would be an
    // unexpected argument. Qt's options leave no trace in the result, and play is false once the
    // action is Help, even with --play given.
    struct Case {
        QStringList arguments;
        CommandLine expected;
    } cases[] = {
        {{}, {A::Run, false, {}}},
        {{"--play"}, {A::Run, true, {}}},
        {{"-platform", "offscreen", "--play"}, {A::Run, true, {}}},
        {{"--platform=xcb", "-style", "Fusion", "-reverse"}, {A::Run, false, {}}},
        {{"--play", "--help"}, {A::Help, false, {}}},
        {{"-reverse=1"}, {A::Error, false, "unknown option '-reverse=1'"}},
        {{"-"}, {A::Error, false, "unexpected argument '-'"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CommandLine parsed = CommandLine::parse(c.arguments);
        // As an int, the enum's value is printed when the comparison fails.
        EXPECT_EQ(int(parsed.action), int(c.expected.action));
        EXPECT_EQ(parsed.play, c.expected.play);
        EXPECT_EQ(parsed.error.toStdString(), c.expected.error.toStdString());
    }
}

// --play starts the real flow once the window is up: its first request is the game archive.
TEST(CommandLine, PlayPressesPlayOnceTheWindowIsUp)
{
    TestHttpServer server;
    // Asks the downloader for its own path, so the test counts the very request the program makes.
    const QString archivePath = RepoDownloader::zipURL().path();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform gives the program a window without a screen, and the next variable
    // points its downloads at the local server.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANTERNVALE_CODE_HOST"), server.address());

    QProcess process;
    process.setProcessEnvironment(environment);
    // The program's stderr goes straight to the test's own, where it helps to explain a failure.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(LV_PROGRAM), {QStringLiteral("--play")});
    // Without a running program the checks below mean nothing, so the test stops here.
    ASSERT_TRUE(process.waitForStarted());
    // The request arrives some time after the start, so the count is polled.
    EXPECT_TRUE(TestSupport::waitFor([&] { return server.requestCount(archivePath) == 1; }));
    EXPECT_EQ(process.state(), QProcess::Running) << "the window stays up after a failed download";
    // The program is still running with its window up, so the test has to end it.
    process.kill();
    process.waitForFinished();
}
