/*
 * Turns the flow's reports and disk reads into the values the views show. Reports and reads end in
 * setters that compare, store and only then emit, so a repeated value wakes no view. The status
 * title and detail are not stored but worked out from the phase, the step text and the starting
 * watch, which is why the setters of those three also emit statusChanged. Two results arrive later
 * through the event loop: progress, queued by the reporting thread, and the folder size, measured
 * on a pool thread.
 */
#include "core/AppState.h"

#include "core/CoreTexts.h"
#include "install/EngineManager.h"
#include "project/ProjectInspector.h"
#include "support/LogStore.h"
#include "support/Paths.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent>

namespace {

// Sets field and tells whether it changed; the setters notify only then.
template<typename T, typename U>
bool assign(T &field, U &&value)
{
    // Compared before value is forwarded, since a move would leave nothing to compare with.
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

} // namespace

AppState::AppState(LogStore &log, QObject *parent)
    : FlowView(parent)
    , m_log(log)
{
}

void AppState::setPhase(Phase phase)
{
    if (!assign(m_phase, std::move(phase)))
        return;
    // The new phase is stored before either signal goes out, so a slot that asks for statusTitle()
    // gets the new one.
    Q_EMIT phaseChanged();
    Q_EMIT statusChanged();
}

void AppState::setStepText(const QString &text)
{
    if (!assign(m_stepText, text))
        return;
    Q_EMIT stepTextChanged();
    // The detail uses the step text only while downloading or setting up; in other phases this
    // signal leads to the same words being read again.
    Q_EMIT statusChanged();
}

void AppState::setProgress(std::optional<double> progress)
{
    if (assign(m_progress, progress))
        Q_EMIT progressChanged();
}

void AppState::setProgressText(const QString &text)
{
    if (assign(m_progressText, text))
        Q_EMIT progressTextChanged();
}

void AppState::setFailureText(std::optional<QString> text)
{
    if (assign(m_failureText, std::move(text)))
        Q_EMIT failureTextChanged();
}

void AppState::setInfo(std::optional<ProjectInfo> info)
{
    if (assign(m_info, std::move(info)))
        Q_EMIT infoChanged();
}

void AppState::setFacts(const RepoFacts &facts)
{
    if (assign(m_facts, facts))
        Q_EMIT factsChanged();
}

void AppState::setShowLog(bool show)
{
    if (assign(m_showLog, show))
        Q_EMIT showLogChanged();
}

void AppState::setStillStarting(bool starting)
{
    if (!assign(m_stillStarting, starting))
        return;
    Q_EMIT stillStartingChanged();
    Q_EMIT statusChanged();
}

void AppState::setInstalledSize(const QString &size)
{
    if (assign(m_installedSize, size))
        Q_EMIT installedSizeChanged();
}

// ---- The flow's reports ----------------------------------------------------

void AppState::clearProgress()
{
    setProgress(std::nullopt);
    setProgressText({});
}

void AppState::showProgress(std::optional<double> share, const QString &text)
{
    // Reported from any thread; applied on the GUI thread, and only while the state exists.
    QPointer<AppState> self(this);
    // Queued even when the caller is on the GUI thread, so the report takes effect in a later turn
    // of the event loop. share and text are captured by value because the caller's arguments may
    // be gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, share, text] {
            if (!self)
                return;
            self->setProgress(share);
            self->setProgressText(text);
        },
        Qt::QueuedConnection);
}

void AppState::showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts)
{
    setInfo(info);
    setFacts(facts);
}

void AppState::clearActivity()
{
    setProgress(std::nullopt);
    setProgressText({});
    setStepText({});
    setStillStarting(false);
}

void AppState::showGameEnded()
{
    clearActivity();
    // Ready is set without a disk read. It comes last, so a slot on phaseChanged finds the
    // progress and step already cleared.
    setPhase(Phase::Kind::Ready);
}

void AppState::showFailure(const QString &message)
{
    // Read at the moment of failure. showError() appends its line first, so that line is part of
    // this tail.
    const QStringList last = m_log.tail(failureReportLines);
    setFailureText(CoreTexts::failureReport(message, last.join(QLatin1Char('\n'))));
    setProgress(std::nullopt);
    setProgressText({});
    setStillStarting(false);
    // The phase changes last, once the report is stored, so a view that reacts to it can show
    // failureText() at once. The step text may stay: in this phase statusDetail() returns the
    // message instead.
    setPhase(Phase::needs(message));
}

void AppState::showError(const QString &message)
{
    m_log.append(CoreTexts::errorLine(message));
    showFailure(message);
}

QString AppState::statusTitle() const
{
    switch (m_phase.kind()) {
    case Phase::Kind::NotDownloaded: return QStringLiteral("Not downloaded");
    case Phase::Kind::Downloading: return QStringLiteral("Downloading");
    case Phase::Kind::SettingUp: return QStringLiteral("Setting up");
    case Phase::Kind::Ready: return QStringLiteral("Ready");
    case Phase::Kind::Playing: return m_stillStarting ? QStringLiteral("Starting\u2026") : QStringLiteral("Playing");
    case Phase::Kind::Needs: return QStringLiteral("Needs something");
    }
    // There is no default label, so a compiler that checks switches can point out a kind added
    // later. Only a value outside the enum gets here.
    return {};
}

QString AppState::statusDetail() const
{
    switch (m_phase.kind()) {
    case Phase::Kind::NotDownloaded:
        return QStringLiteral("Downloads the game and the Godot engine once, about 40 MB for the engine plus the "
                              "game's files. Nothing to type.");
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp:
        return m_stepText;
    case Phase::Kind::Ready: return QStringLiteral("Everything is installed. Press Play.");
    case Phase::Kind::Playing:
        return m_stillStarting
            ? QStringLiteral("The game was launched. Waiting 10 seconds to make sure it stays open.")
            : QStringLiteral("The game is running in its own window.");
    case Phase::Kind::Needs: return m_phase.message();
    }
    return {};
}

// ---- State from disk -------------------------------------------------------

void AppState::refresh()
{
    clearActivity();
    // The read runs in the caller and blocks it; only the size that follows is measured in the
    // background.
    apply(readDisk());
    updateSize();
}

// Touches no member, so a worker can run it and hand the result to apply() on the GUI thread.
AppState::DiskState AppState::readDisk()
{
    DiskState state;
    const std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    state.info = project ? ProjectInspector::inspect(*project) : std::nullopt;
    // Info exists only if a project was found, which makes the dereference below valid. A project
    // that cannot be inspected keeps the defaults, so it counts as not downloaded.
    if (state.info) {
        state.facts = ProjectInspector::facts(*project);
        const EngineManager manager(state.info->usesCSharp);
        // Both are needed: the set-up step removes the marker before an import and writes it after
        // a whole one. An engine without its marker therefore gives ready = false and the phase
        // NotDownloaded.
        state.ready = manager.executable().has_value() && Paths::exists(manager.markerFile());
    }
    return state;
}

// Leaves the failure text alone; clearFailure() is what drops an old report.
void AppState::apply(const DiskState &state)
{
    setInfo(state.info);
    setFacts(state.facts);
    setPhase(state.ready ? Phase::Kind::Ready : Phase::Kind::NotDownloaded);
}

void AppState::updateSize()
{
    // Each call measures on its own; the last to finish wins. The watcher is the
    // state's child, so no result lands on a state that is gone.
    auto *watcher = new QFutureWatcher<qint64>(this);
    // Connected before setFuture(), so even a measurement that ends at once is not missed.
    connect(watcher, &QFutureWatcher<qint64>::finished, this, [this, watcher] {
        const qint64 bytes = watcher->result();
        watcher->deleteLater();
        // Zero or a negative size gives an empty text. 1234567 bytes become "1.2 MB" in an English
        // locale: SI units, one decimal.
        setInstalledSize(bytes >= 1 ? QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat) : QString());
    });
    watcher->setFuture(QtConcurrent::run(&Paths::size, dataFolder()));
}

QString AppState::dataFolder()
{
    const QString root = Paths::root();
    const QFileInfo info(root);
    if (info.isSymLink()) {
        // Empty when the link points to nothing; the link's own path is used then.
        const QString target = info.canonicalFilePath();
        return target.isEmpty() ? root : target;
    }
    return root;
}
