// The maintenance actions: update, reinstall, remove, the folders, the clipboard, the quit.

#include "core/Maintenance.h"

#include "core/AppState.h"
#include "core/CoreTexts.h"
#include "core/DataLock.h"
#include "core/DesktopServices.h"
#include "core/flow/FlowSession.h"
#include "core/flow/PendingGameDownload.h"
#include "install/EngineManager.h"
#include "project/SavesFolder.h"
#include "support/DurableFile.h"
#include "support/Failure.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/ScratchNames.h"

#include <QDir>
#include <QFileInfo>

#include <csignal>

namespace {

void removeMarkers()
{
    Paths::removeQuietly(EngineManager(false).markerFile());
    Paths::removeQuietly(EngineManager(true).markerFile());
    // Gone on the disk too before anything else is deleted, so a power cut
    // halfway never leaves a marker over a half-removed copy.
    try {
        if (Paths::exists(Paths::gameFolder()))
            DurableFile::syncFolder(Paths::gameFolder());
    } catch (const std::exception &) {
    }
}

// Each engine is renamed aside before it is deleted, so one cut short is never
// taken for an installed engine; the next start removes what is left.
void removeEngines()
{
    for (const bool csharp : {false, true}) {
        const QString folder = EngineManager(csharp).folder();
        if (!Paths::exists(folder))
            continue;
        const QString aside = ScratchNames::aside(folder);
        Paths::move(folder, aside);
        Paths::remove(aside);
    }
    Paths::remove(Paths::engineFolder());
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return CoreTexts::signalNumber(number);
    }
}

} // namespace

// ---- Maintenance -----------------------------------------------------------

Maintenance::Maintenance(DesktopServices &services, AppState &state, FlowSession &flows, LogStore &log)
    : m_services(services)
    , m_state(state)
    , m_flows(flows)
    , m_log(log)
{
}

bool Maintenance::takeLock()
{
    if (DataLock::acquire())
        return true;
    m_state.showError(DataLock::busyMessage());
    return false;
}

bool Maintenance::refused() const
{
    // A flow that skips the downloads counts assets in a phase that is not busy;
    // nothing may be deleted or started under it.
    return m_state.phase().isBusy() || m_flows.isRunning();
}

bool Maintenance::allowed(const QString &title, const QString &text, const QString &button)
{
    if (refused() || !takeLock())
        return false;
    if (!m_services.confirm(title, text, button))
        return false;
    // A flow may have started while the question was open (a second start's --play).
    return !refused();
}

bool Maintenance::updateGame()
{
    // The installed copy and its setup marker stay until a checked new copy replaces both.
    return allowed(QStringLiteral("Update the game?"),
                   QStringLiteral("The game is downloaded again from GitHub. Your save files are kept."),
                   QStringLiteral("Update"));
}

bool Maintenance::reinstall()
{
    if (!allowed(QStringLiteral("Reinstall everything?"),
                 QStringLiteral("The game and the engine are deleted and downloaded again. Your save files are kept."),
                 QStringLiteral("Reinstall")))
        return false;
    // The promise of a fresh game goes on disk first: it holds until a downloaded
    // copy is swapped in, whatever happens to this flow.
    try {
        PendingGameDownload::mark();
    } catch (const std::exception &) {
        m_state.showFailure(Failure::current().message());
        return false;
    }
    // The markers go first, so a removal cut short reads as "needs setup". The
    // game is replaced by the download's swap, which keeps saves kept in its folder.
    removeMarkers();
    try {
        removeEngines();
    } catch (const std::exception &) {
        m_state.showFailure(CoreTexts::filesNotRemoved(Failure::current().message()));
        return false;
    }
    m_state.refresh();
    return true;
}

void Maintenance::removeEverything()
{
    const QString installed = m_state.installedSize();
    const QString size = installed.isEmpty() ? QStringLiteral("all downloaded files") : installed;
    if (!allowed(QStringLiteral("Remove everything?"),
                 CoreTexts::removeEverythingQuestion(size),
                 QStringLiteral("Remove")))
        return;
    const QString root = Paths::root();
    const QString folder = AppState::dataFolder();
    try {
        // First, so a removal cut short never reads as installed.
        removeMarkers();
        if (folder == root) {
            Paths::remove(root);
        } else {
            // A linked data folder: remove what we put behind the link, nothing
            // else that lives there, and keep the link.
            const auto ours = [](const QString &name) {
                const QString base = ScratchNames::copyOf(name).value_or(ScratchNames::Copy{name, false}).target;
                return base == QLatin1String("Game") || base == QLatin1String("Engine");
            };
            const QStringList names = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                if (ours(name))
                    Paths::remove(folder + QLatin1Char('/') + name);
            }
            PendingGameDownload::clear();
        }
    } catch (const std::exception &) {
        m_state.showFailure(CoreTexts::filesNotRemoved(Failure::current().message()));
        return;
    }
    m_log.clear();
    m_state.refresh();
}

std::optional<QString> Maintenance::savesFolder() const
{
    // The engine's own rules for user://; shown only once the engine made it.
    const std::optional<ProjectInfo> &info = m_state.info();
    if (!info)
        return std::nullopt;
    const std::optional<QString> folder = SavesFolder::path(*info, info->folder);
    if (!folder || !Paths::exists(*folder))
        return std::nullopt;
    return folder;
}

void Maintenance::showSaves()
{
    if (const auto folder = savesFolder())
        m_services.openFolder(*folder);
}

void Maintenance::showInFileManager()
{
    const QString root = Paths::root();
    m_services.revealInFileManager(Paths::exists(root) ? root : QFileInfo(root).absolutePath());
}

void Maintenance::copyFailure()
{
    if (const std::optional<QString> &text = m_state.failureText())
        m_services.setClipboardText(*text);
}

void Maintenance::copyLog()
{
    m_services.setClipboardText(m_log.tail(LogStore::maxLines).join(QLatin1Char('\n')));
}

bool Maintenance::confirmQuit()
{
    switch (m_state.phase().kind()) {
    case Phase::Kind::Playing:
        // A quit asked by a signal has nobody to answer the question.
        if (!m_quitBySignal && !m_services.confirm(QStringLiteral("Quit and close the game?"),
                                QStringLiteral("The game is still running. Quitting will close it."),
                                QStringLiteral("Quit")))
            return false;
        m_flows.stopGame();
        return true;
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp:
        m_flows.cancelFlow();
        return true;
    default:
        return true;
    }
}

void Maintenance::quitForSignal(int number)
{
    m_quitBySignal = true;
    if (m_flows.isRunning() && m_state.phase().kind() == Phase::Kind::Playing) {
        m_log.append(CoreTexts::quitClosingGame(signalName(number)));
        m_flows.stopGame();
    } else if (m_flows.isRunning()) {
        m_log.append(CoreTexts::quitCancellingSetup(signalName(number)));
        m_flows.cancelFlow();
    } else {
        m_log.append(CoreTexts::quitting(signalName(number)));
    }
}
