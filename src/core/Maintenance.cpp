// The maintenance actions: update, reinstall, remove, the folders, the clipboard, the quit.

#include "core/AppModel.h"

#include "core/DesktopServices.h"
#include "core/GameRunner.h"
#include "core/PendingGameDownload.h"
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
    default: return QStringLiteral("signal ") + QString::number(number);
    }
}

} // namespace

// ---- Maintenance -----------------------------------------------------------

bool AppModel::maintenanceRefused() const
{
    // A flow that skips the downloads counts assets in a phase that is not busy;
    // nothing may be deleted or started under it.
    return m_phase.isBusy() || m_flowRunning;
}

void AppModel::updateGame()
{
    if (maintenanceRefused())
        return;
    if (!takeLock())
        return;
    if (!m_services.confirm(QStringLiteral("Update the game?"),
                            QStringLiteral("The game is downloaded again from GitHub. Your save files are kept."),
                            QStringLiteral("Update")))
        return;
    // A flow may have started while the question was open (a second start's --play).
    if (maintenanceRefused())
        return;
    // The installed copy and its setup marker stay until a checked new copy replaces both.
    m_forceGameDownload = true;
    play();
}

void AppModel::reinstall()
{
    if (maintenanceRefused())
        return;
    if (!takeLock())
        return;
    if (!m_services.confirm(
            QStringLiteral("Reinstall everything?"),
            QStringLiteral("The game and the engine are deleted and downloaded again. Your save files are kept."),
            QStringLiteral("Reinstall")))
        return;
    if (maintenanceRefused())
        return;
    // The promise of a fresh game goes on disk first: it holds until a downloaded
    // copy is swapped in, whatever happens to this flow.
    try {
        PendingGameDownload::mark();
    } catch (const std::exception &) {
        fail(Failure::current().message());
        return;
    }
    // The markers go first, so a removal cut short reads as "needs setup". The
    // game is replaced by the download's swap, which keeps saves kept in its folder.
    removeMarkers();
    try {
        removeEngines();
    } catch (const std::exception &) {
        fail(QStringLiteral("Could not remove the files: ") + Failure::current().message());
        return;
    }
    refreshState();
    play();
}

void AppModel::removeEverything()
{
    if (maintenanceRefused())
        return;
    if (!takeLock())
        return;
    const QString size = m_installedSize.isEmpty() ? QStringLiteral("all downloaded files") : m_installedSize;
    if (!m_services.confirm(QStringLiteral("Remove everything?"),
                            QStringLiteral("This deletes the downloaded game and engine and frees ") + size
                                + QStringLiteral(". Your save files in Godot's folder are not touched."),
                            QStringLiteral("Remove")))
        return;
    if (maintenanceRefused())
        return;
    const QString root = Paths::root();
    const QString folder = dataFolder();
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
        fail(QStringLiteral("Could not remove the files: ") + Failure::current().message());
        return;
    }
    m_log->clear();
    refreshState();
}

std::optional<QString> AppModel::savesFolder() const
{
    // The engine's own rules for user://; shown only once the engine made it.
    if (!m_info)
        return std::nullopt;
    const std::optional<QString> folder = SavesFolder::path(*m_info, m_info->folder);
    if (!folder || !Paths::exists(*folder))
        return std::nullopt;
    return folder;
}

void AppModel::showSaves()
{
    if (const auto folder = savesFolder())
        m_services.openFolder(*folder);
}

void AppModel::showInFileManager()
{
    const QString root = Paths::root();
    m_services.revealInFileManager(Paths::exists(root) ? root : QFileInfo(root).absolutePath());
}

void AppModel::copyFailure()
{
    if (m_failureText)
        m_services.setClipboardText(*m_failureText);
}

void AppModel::copyLog()
{
    m_services.setClipboardText(m_log->tail(LogStore::maxLines).join(QLatin1Char('\n')));
}

bool AppModel::confirmQuit()
{
    switch (m_phase.kind()) {
    case Phase::Kind::Playing:
        // A quit asked by a signal has nobody to answer the question.
        if (!m_quitBySignal && !m_services.confirm(QStringLiteral("Quit and close the game?"),
                                QStringLiteral("The game is still running. Quitting will close it."),
                                QStringLiteral("Quit")))
            return false;
        m_userStopped = true;
        m_runner->terminate();
        return true;
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp:
        cancelSetup();
        return true;
    default:
        return true;
    }
}

void AppModel::quitForSignal(int number)
{
    m_quitBySignal = true;
    if (m_flowRunning && m_phase.kind() == Phase::Kind::Playing) {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", closing the game and quitting."));
        m_userStopped = true;
        m_runner->terminate();
    } else if (m_flowRunning) {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", cancelling the setup and quitting."));
        cancelSetup();
    } else {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", quitting."));
    }
}
