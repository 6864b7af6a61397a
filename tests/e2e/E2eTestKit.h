#pragma once

// The launcher against the real thing: Debian's headless Godot 3 build served by
// tools/mirror.py on 127.0.0.1, with the model's real limits (10 s watch, 2 s
// polls, 4 s settle). Only the alerts are faked; they answer yes.

#include "core/AppModel.h"
#include "core/ModelTestAccess.h"
#include "install/EngineManager.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "testlib/FakeDesktopServices.h"
#include "testlib/RunningProcesses.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace E2e {

using namespace std::chrono_literals;

inline const QString engineProgram = QStringLiteral("/usr/bin/godot3-server");
inline const QString readyLine = QStringLiteral("TETHER_DEMO_READY");
inline const QString stoppedLine = QStringLiteral("Game stopped by you.");
// Generous: a first install takes well under a minute here, but the machine may be loaded.
constexpr auto flowDeadline = 180s;

// Every line, step text and status title the model published, with its time since start().
class Timeline
{
public:
    struct Event
    {
        double seconds;
        QString text;
    };

    void attach(AppModel &model)
    {
        m_clock.start();
        m_lastTitle = model.appState().statusTitle();
        QObject::connect(&model.log(), &LogStore::linesChanged, &model, [this, m = &model] {
            const QStringList lines = m->log().lines();
            if (lines.size() < m_seen)
                m_seen = 0; // cleared
            for (int i = m_seen; i < lines.size(); ++i)
                m_lines.append({now(), lines[i]});
            m_seen = static_cast<int>(lines.size());
        });
        QObject::connect(&model.appState(), &AppState::stepTextChanged, &model, [this, m = &model] {
            if (!m->appState().stepText().isEmpty())
                m_steps.append({now(), m->appState().stepText()});
        });
        QObject::connect(&model.appState(), &AppState::statusChanged, &model, [this, m = &model] {
            if (m_lastTitle != m->appState().statusTitle()) {
                m_lastTitle = m->appState().statusTitle();
                m_titles.append({now(), m_lastTitle});
            }
        });
        QObject::connect(&model.appState(), &AppState::phaseChanged, &model, [this, m = &model] { m_phases.append(m->appState().phase()); });
    }

    // Sets time zero (just before a play()) and forgets what came before.
    void start()
    {
        m_clock.restart();
        m_lines.clear();
        m_steps.clear();
        m_titles.clear();
        m_phases.clear();
    }

    [[nodiscard]] double now() const { return static_cast<double>(m_clock.nsecsElapsed()) / 1e9; }

    // When the first line (or step text, or title) starting with prefix arrived.
    [[nodiscard]] std::optional<double> line(const QString &prefix) const { return first(m_lines, prefix); }
    [[nodiscard]] std::optional<double> step(const QString &prefix) const { return first(m_steps, prefix); }
    [[nodiscard]] std::optional<double> title(const QString &title, double after = 0) const
    {
        return first(m_titles, title, after);
    }
    [[nodiscard]] QStringList stepTexts() const
    {
        QStringList texts;
        for (const Event &event : m_steps)
            texts.append(event.text);
        return texts;
    }
    [[nodiscard]] QStringList titles() const
    {
        QStringList texts;
        for (const Event &event : m_titles)
            texts.append(event.text);
        return texts;
    }
    [[nodiscard]] const QList<Phase> &phases() const { return m_phases; }

private:
    static std::optional<double> first(const QList<Event> &events, const QString &prefix, double after = 0)
    {
        for (const Event &event : events)
            if (event.seconds >= after && event.text.startsWith(prefix))
                return event.seconds;
        return std::nullopt;
    }

    QElapsedTimer m_clock;
    int m_seen = 0;
    QString m_lastTitle; // titles are recorded when they change, across start()
    QList<Event> m_lines;
    QList<Event> m_steps;
    QList<Event> m_titles;
    QList<Phase> m_phases;
};

// Checks that lines hold, in this order, a line starting with each prefix.
inline ::testing::AssertionResult inOrder(const QStringList &lines, const QStringList &prefixes)
{
    qsizetype at = 0;
    for (const QString &prefix : prefixes) {
        while (at < lines.size() && !lines[at].startsWith(prefix))
            ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "no line starting with \"" << prefix.toStdString()
                                                 << "\" (in this order) in:\n"
                                                 << lines.join(QLatin1Char('\n')).toStdString();
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo(engineProgram).isExecutable())
            GTEST_SKIP() << "needs Debian's headless Godot 3 at " << engineProgram.toStdString()
                         << " (apt-get install godot3-server)";
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (m_python.isEmpty())
            GTEST_SKIP() << "needs python3 on PATH to run tools/mirror.py";
        // Tests share one process (and data folder) when the binary is run directly.
        Paths::removeQuietly(Paths::root());
        QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer")).clear();
    }

    void TearDown() override
    {
        if (model) {
            model->cancelSetup();
            model->stopGame();
            if (model->flow().isRunning() && !TestSupport::waitFor([this] { return !model->flow().isRunning(); }, 60s))
                ADD_FAILURE() << "the flow did not end after stop and cancel; log:\n" << logText();
        }
        model.reset();
        if (mirror.state() != QProcess::NotRunning) {
            mirror.terminate(); // SIGTERM: the mirror removes its work folder
            if (!mirror.waitForFinished(15000)) {
                mirror.kill();
                mirror.waitForFinished(5000);
            }
        }
        qunsetenv("LANTERNVALE_CODE_HOST");
        Paths::removeQuietly(Paths::root());
    }

    // Starts tools/mirror.py serving tests/fixtures/<fixture> (or the project
    // folder at that absolute path) and the engine, and points the launcher at it.
    ::testing::AssertionResult startMirror(const QString &fixture, const QString &engine = engineProgram)
    {
        const QString project = QDir::isAbsolutePath(fixture) ? fixture : TestSupport::fixturesDir() + QLatin1Char('/') + fixture;
        mirror.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mirror.start(m_python, {QStringLiteral(LV_SOURCE_DIR "/tools/mirror.py"), QStringLiteral("--project"), project,
                                QStringLiteral("--engine"), engine, QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--quiet")});
        QByteArray output;
        const QByteArray prefix = QByteArrayLiteral("Mirror ready at ");
        TestSupport::waitFor(
            [&] {
                output += mirror.readAllStandardOutput();
                return output.contains('\n') || mirror.state() == QProcess::NotRunning;
            },
            120s);
        const qsizetype at = output.indexOf(prefix);
        if (at < 0 || !output.contains('\n'))
            return ::testing::AssertionFailure() << "the mirror did not get ready (" << mirror.errorString().toStdString()
                                                 << "); it printed: " << output.toStdString();
        const QByteArray address = output.mid(at + prefix.size()).split('\n').first().trimmed();
        qputenv("LANTERNVALE_CODE_HOST", address);
        return ::testing::AssertionSuccess();
    }

    // A model with the real limits, unless told otherwise.
    AppModel &makeModel(Timing timing = {})
    {
        model = std::make_unique<AppModel>(services, session, timing);
        timeline.attach(*model);
        return *model;
    }

    [[nodiscard]] QStringList logLines() const { return model->log().tail(LogStore::maxLines); }
    [[nodiscard]] std::string logText() const { return logLines().join(QLatin1Char('\n')).toStdString(); }

    // Waits for the status title, or for the flow to end without it.
    [[nodiscard]] bool waitForTitle(const QString &title) const
    {
        TestSupport::waitFor([&] { return model->appState().statusTitle() == title || !model->flow().isRunning(); }, flowDeadline);
        return model->appState().statusTitle() == title;
    }
    [[nodiscard]] bool waitForFlowEnd() const
    {
        if (TestSupport::waitFor([this] { return !model->flow().isRunning(); }, flowDeadline))
            return true;
        ADD_FAILURE() << "the flow had not ended; still running:\n" << RunningProcesses::report();
        return false;
    }
    // Waits for a line equal to line at index from or later.
    [[nodiscard]] bool waitForLine(const QString &line, qsizetype from = 0) const
    {
        TestSupport::waitFor([&] { return logLines().indexOf(line, from) >= 0 || !model->flow().isRunning(); },
                             flowDeadline);
        return logLines().indexOf(line, from) >= 0;
    }

    static QString marker() { return EngineManager(false).markerFile(); }

    FakeDesktopServices services;
    NetworkSession session;
    QProcess mirror;
    std::unique_ptr<AppModel> model;
    Timeline timeline;

private:
    QString m_python;
};

} // namespace E2e
