/*
 * Builds what the launcher tests run against: a shell script in place of the Godot engine, project
 * folders, zip archives of both and a matching checksum list. The archives go to a local HTTP
 * server, while the install helpers write the same content straight into the data folder. The
 * fixture clears what an earlier test left, creates the model and copies what its signals announce
 * into lists. Tests steer the script through files in a control folder whose path travels in an
 * environment variable, so settings must be written before the engine starts. Tear-down ends a
 * running flow before the model, the server and the folders go.
 */
#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "testlib/RunningProcesses.h"
#include "testlib/TestKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

namespace CoreKit {

// The text of fakeImportShell() runs inside the import-writes branch, which the second literal
// closes with fi. When playing, sleep runs in the background because a shell handles a trap at
// once during wait, but only afterwards during a foreground command. The trap then restores TERM
// and signals the shell itself, so the parent sees a death by signal and not an exit code.
QByteArray fakeEngineScript()
{
    // In the import branch import-exit is looked at before import-chatter, so with both set the
    // script exits. With neither, exec makes the sleep take over the shell's process, and a signal
    // to it ends the run directly.
    return QByteArrayLiteral(R"SH(control="$FAKE_GODOT_CONTROL"
get() { if [ -f "$control/$1" ]; then read -r v < "$control/$1"; echo "$v"; else echo "$2"; fi; }
project=""; editor=no; prev=""
for a in "$@"; do
  [ "$prev" = "--path" ] && project="$a"
  [ "$a" = "--editor" ] && editor=yes
  prev="$a"
done
printf '%s\n' "$*" >> "$control/args"
lines=$(get lines 0)
if [ "$lines" -gt 0 ]; then seq -f "engine line %g" "$lines"; fi
if [ "$editor" = yes ]; then
  echo "Fake editor: importing $project"
  sleep "$(get import-delay 0)"
  if [ "$(get import-writes yes)" = yes ]; then
)SH") + TestSupport::fakeImportShell() + QByteArrayLiteral(R"SH(  fi
  code=$(get import-exit none)
  if [ "$code" != none ]; then exit "$code"; fi
  chatter=$(get import-chatter none)
  if [ "$chatter" != none ]; then while :; do echo "Fake editor: still working"; sleep "$chatter"; done; fi
  exec sleep 600
fi
echo "Fake game: running"
seconds=$(get play-seconds 0)
code=$(get play-exit 0)
sleep "$seconds" &
pid=$!
trap 'kill $pid 2>/dev/null; trap - TERM; kill -TERM $$' TERM
wait $pid
exit "$code"
)SH");
}

QByteArray projectFile(const TestGame &game)
{
    QByteArray text = "; Engine configuration file.\n\nconfig_version=" + QByteArray::number(game.configVersion)
        + "\n\n[application]\n\nconfig/name=\"" + game.name.toUtf8() + "\"\nrun/main_scene=\"res://Main.tscn\"\n";
    if (game.csharp)
        text += "config/features=PackedStringArray( \"3.5\", \"C#\" )\n";
    return text;
}

void writeProject(const QString &folder, const TestGame &game)
{
    TestSupport::writeFile(folder + QStringLiteral("/project.godot"), projectFile(game));
    TestSupport::writeFile(folder + QStringLiteral("/Main.tscn"), "[gd_scene format=2]\n");
    // Names count from 0: two assets are sprite0.png and sprite1.png, and with 0 the loop writes
    // nothing.
    for (int i = 0; i < game.assets; ++i)
        TestSupport::writeFile(folder + QStringLiteral("/assets/sprite%1.png").arg(i), "\x89PNG fake");
}

void writeImported(const QString &project)
{
    QDir().mkpath(project + QStringLiteral("/.import"));
    // The names come from the disk, so writeProject must run first. Without PNG files only the
    // empty .import folder is left.
    const QStringList names = QDir(project + QStringLiteral("/assets")).entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString &name : names) {
        TestSupport::writeFile(project + QStringLiteral("/assets/") + name + QStringLiteral(".import"),
                               "[remap]\npath=\"res://.import/" + name.toUtf8() + ".stex\"\n");
        TestSupport::writeFile(project + QStringLiteral("/.import/") + name + QStringLiteral(".stex"), "GDST");
    }
}

QByteArray gameArchive(const TestGame &game)
{
    const QString staging = TestSupport::scratchDir();
    // Staging below archiveTop gives every entry the same leading folder as installedProject(), so
    // an unpacked archive and installGame() lead to the same layout.
    writeProject(staging + QStringLiteral("/") + archiveTop, game);
    const QString zipPath = TestSupport::scratchDir() + QStringLiteral("/master.zip");
    const QByteArray bytes = zipFolder(staging, zipPath);
    Paths::removeQuietly(staging);
    Paths::removeQuietly(QFileInfo(zipPath).absolutePath());
    return bytes;
}

QByteArray engineArchive(bool csharp)
{
    const QString staging = TestSupport::scratchDir();
    if (csharp) {
        // The C# archive has a top folder around its program, the plain one has the program at its
        // root. installEngine() uses the same two layouts.
        const QString top = staging + QStringLiteral("/Godot_v3.5.3-stable_mono_x11_64");
        TestSupport::writeScript(top + QStringLiteral("/Godot_v3.5.3-stable_mono_x11.64"), fakeEngineScript());
        TestSupport::writeFile(top + QStringLiteral("/GodotSharp/Api/GodotSharp.dll"), "dll");
    } else {
        TestSupport::writeScript(staging + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), fakeEngineScript());
    }
    const QString zipPath = TestSupport::scratchDir() + QStringLiteral("/engine.zip");
    const QByteArray bytes = zipFolder(staging, zipPath);
    Paths::removeQuietly(staging);
    Paths::removeQuietly(QFileInfo(zipPath).absolutePath());
    return bytes;
}

// Each line is the hash in hex, two spaces and the file name. The first entry belongs to another
// file, so a reader has to pick its line by name. The bytes passed in must be the very ones
// served, or the check fails.
QByteArray checksumList(const QByteArray &plain, const QByteArray &mono)
{
    const auto line = [](const QByteArray &bytes, const QString &name) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex() + "  " + name.toUtf8() + "\n";
    };
    return line("other", QStringLiteral("Godot_v3.5.3-stable_win64.exe.zip")) + line(plain, plainArchiveName)
        + line(mono, monoArchiveName);
}

QString installedProject()
{
    return Paths::gameFolder() + QStringLiteral("/") + archiveTop;
}

QString installGame(const TestGame &game, bool imported)
{
    const QString project = installedProject();
    // No marker is written here, even with imported set; a test that wants a finished setup calls
    // writeMarker() as well.
    writeProject(project, game);
    if (imported)
        writeImported(project);
    return project;
}

QString installEngine(bool csharp)
{
    const EngineManager manager(csharp);
    const QString program = csharp
        ? manager.folder() + QStringLiteral("/Godot_v3.5.3-stable_mono_x11_64/Godot_v3.5.3-stable_mono_x11.64")
        : manager.folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64");
    return TestSupport::writeScript(program, fakeEngineScript());
}

QString markerFile(bool csharp)
{
    return EngineManager(csharp).markerFile();
}

void writeMarker(bool csharp)
{
    TestSupport::writeFile(markerFile(csharp), "");
}

TestHttpServer::Response stalledResponse()
{
    auto response = TestHttpServer::Response::withBody(QByteArray(4 * 1024 * 1024, 'z'));
    response.ending = TestHttpServer::Ending::Stall;
    return response;
}

TestHttpServer::Response unsizedResponse(QByteArray body)
{
    auto response = TestHttpServer::Response::withBody(std::move(body));
    response.sendLength = false;
    return response;
}

Timing fastTiming()
{
    // importSettle spans three polls of importPoll. The import timeout stays at 120 s, so a test
    // about that timeout has to lower it.
    Timing timing;
    timing.startWatch = 1500ms;
    timing.importPoll = 100ms;
    timing.importSettle = 300ms;
    timing.importTimeout = 120s;
    return timing;
}

// ---- Fixture -----------------------------------------------------------------

void CoreTest::SetUp()
{
    // Tests may share one process when the binary is run directly.
    Paths::removeQuietly(Paths::root());
    QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer")).clear();
    controlDir = TestSupport::scratchDir();
    qputenv("FAKE_GODOT_CONTROL", controlDir.toUtf8());
    // An address left by an earlier test would point at a server that is gone; serveEverything()
    // sets it again.
    qunsetenv("LANTERNVALE_CODE_HOST");
}

void CoreTest::TearDown()
{
    if (model) {
        model->cancelSetup();
        model->stopGame();
        // The wait reads the model's flow, so it has to come before the reset below.
        waitForFlowEnd();
    }
    model.reset();
    server.reset();
    Paths::removeQuietly(Paths::root());
    Paths::removeQuietly(controlDir);
}

AppModel &CoreTest::makeModel(Timing timing, AppModel::Start start)
{
    // The new model is built before the assignment destroys an old one, so a test that imitates a
    // restart calls model.reset() first. Changes made inside the constructor come before the
    // connections and are not recorded.
    model = std::make_unique<AppModel>(services, session, timing, nullptr, start);
    AppModel *m = model.get();
    QObject::connect(&m->appState(), &AppState::phaseChanged, m, [this, m] { phases.append(m->appState().phase()); });
    QObject::connect(&m->appState(), &AppState::stepTextChanged, m, [this, m] { stepTexts.append(m->appState().stepText()); });
    QObject::connect(&m->appState(), &AppState::statusChanged, m, [this, m] { statusTitles.append(m->appState().statusTitle()); });
    QObject::connect(&m->appState(), &AppState::progressChanged, m, [this, m] {
        // Clearing the progress also emits the signal, but leaves no entry here; failureTexts does
        // record its empty values.
        if (m->appState().progress())
            progressValues.append(*m->appState().progress());
    });
    QObject::connect(&m->appState(), &AppState::failureTextChanged, m, [this, m] { failureTexts.append(m->appState().failureText()); });
    QObject::connect(&m->appState(), &AppState::progressTextChanged, m, [this, m] { progressTexts.append(m->appState().progressText()); });
    return *m;
}

void CoreTest::serveEverything(const TestGame &game)
{
    server = std::make_unique<TestHttpServer>();
    server->serve(gamePath, TestHttpServer::Response::withBody(gameArchive(game)));
    // Built once: zip stores times, so two builds need not be equal.
    const QByteArray plain = engineArchive(false);
    const QByteArray mono = engineArchive(true);
    server->serve(releasePath + QStringLiteral("SHA512-SUMS.txt"), TestHttpServer::Response::withBody(checksumList(plain, mono)));
    server->serve(releasePath + plainArchiveName, TestHttpServer::Response::withBody(plain));
    server->serve(releasePath + monoArchiveName, TestHttpServer::Response::withBody(mono));
    qputenv("LANTERNVALE_CODE_HOST", server->address().toUtf8());
}

void CoreTest::control(const QString &name, const QByteArray &value)
{
    TestSupport::writeFile(controlDir + QStringLiteral("/") + name, value + "\n");
}

QStringList CoreTest::engineRuns() const
{
    // The script creates this file on its first run, so a missing file means no run and gives an
    // empty list.
    QFile file(controlDir + QStringLiteral("/args"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void CoreTest::playToEnd()
{
    model->play();
    waitForFlowEnd();
}

void CoreTest::waitForFlowEnd()
{
    // A deadline of its own, so a run that never ends says what still runs instead of hanging the test.
    RunningProcesses::waitOrReport([this] { return !model->flow().isRunning(); }, 120s, "the flow did not end");
}

QStringList CoreTest::logLines() const
{
    return model->log().tail(LogStore::maxLines);
}

bool CoreTest::logContains(const QString &line) const
{
    return logLines().contains(line);
}

bool CoreTest::waitForEngineRun()
{
    return TestSupport::waitFor(
        [this] {
            // The runner may have no process yet, hence the null check before isRunning().
            const auto process = ModelTestAccess::runner(*model).process();
            return process && process->isRunning();
        },
        60s);
}

} // namespace CoreKit
