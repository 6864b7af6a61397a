/*
 * Builds each sentence from a fixed pattern and the values passed in, and keeps no state. Counts
 * and seconds go through QString::number, so they appear as plain digits without the locale's
 * grouping. Patterns with several values fill them in a single arg() call, which keeps a percent
 * sign inside a path or a log line from being taken for a placeholder. The functions are inline so
 * that several sources can include them.
 */
#pragma once

#include <QString>

// The sentences of the flow, the model and its services that the player reads,
// in the log or as the reason a step failed. Values are filled in with arg() only.
namespace CoreTexts {

// ---- The flow's steps -------------------------------------------------------

// "Step 2 of 4 · Downloading the game".
[[nodiscard]] inline QString stepLine(int number, int count, const QString &what)
{
    // All three values go in at once: a what that contains "%1" stays as it is, while chained
    // arg() calls would replace it.
    return QStringLiteral("Step %1 of %2 \u00B7 %3").arg(QString::number(number), QString::number(count), what);
}

[[nodiscard]] inline QString downloadingEngine(const QString &tag)
{
    return QStringLiteral("Downloading the Godot engine (%1)").arg(tag);
}

[[nodiscard]] inline QString keptGameSaves(int kept)
{
    return QStringLiteral("Kept %1 files the game saved in its own folder.").arg(QString::number(kept));
}

[[nodiscard]] inline QString carriedImports(int kept, int dropped)
{
    // The order is kept, then dropped: 120 and 3 read "of 120 unchanged assets (3 changed or
    // removed)".
    return QStringLiteral("Carried over the engine's imported data of %1 unchanged assets (%2 changed or removed).")
        .arg(QString::number(kept), QString::number(dropped));
}

// The generation is taken as given and not checked against the config version, so the caller must
// pass a matching pair. For 4, 3 and false the line begins "project.godot: config_version=4 →
// Godot 3.x, C#: no".
[[nodiscard]] inline QString projectFacts(int configVersion, int generation, bool usesCSharp, const QString &mainScene)
{
    return QStringLiteral("project.godot: config_version=%1 \u2192 Godot %2.x, C#: %3, main scene: %4")
        .arg(QString::number(configVersion), QString::number(generation),
             usesCSharp ? QStringLiteral("yes") : QStringLiteral("no"), mainScene);
}

[[nodiscard]] inline QString madeForNewerGodot(int generation)
{
    // Only the game's generation is a value. The supported one, Godot 3, is part of the sentence
    // and has to change with what the launcher can install.
    return QStringLiteral("This game is made for Godot %1, but this app only knows how to install Godot 3.")
        .arg(QString::number(generation));
}

// ---- The engine's import ----------------------------------------------------

[[nodiscard]] inline QString importProgress(int stillToImport)
{
    // Counts what is left, not what is done, so the number falls as the import advances.
    return QStringLiteral("Import progress: %1 assets still to import").arg(QString::number(stillToImport));
}
[[nodiscard]] inline QString importQuiet(qint64 seconds)
{
    // Only remarks on the silence; importStalled() is the line that announces the engine is being
    // closed.
    return QStringLiteral("No progress from the engine for %1 s; it may be waiting on something.")
        .arg(QString::number(seconds));
}
[[nodiscard]] inline QString importStalled(qint64 seconds)
{
    return QStringLiteral("The engine made no progress for %1 s; closing it.").arg(QString::number(seconds));
}

// The free space is already formatted, "1.2 GB".
[[nodiscard]] inline QString setupDiskFull(const QString &freeNow)
{
    // Needs a known size: an empty text would leave "( free now)" in the sentence.
    return QStringLiteral("The disk ran full during the first-time setup (%1 free now), so the imported files "
                          "could not be written. Free some space and press Play again.")
        .arg(freeNow);
}
[[nodiscard]] inline QString setupNotFinished(int missing, const QString &engineStatus)
{
    // The status stands in parentheses, so it should be a short phrase without a full stop.
    return QStringLiteral("The first-time setup did not finish: %1 game assets were not imported (%2).")
        .arg(QString::number(missing), engineStatus);
}
// The platform's reason without the path it starts with.
[[nodiscard]] inline QString setupNotRecorded(const QString &markerPath, const QString &why)
{
    // The pattern adds the path, the colon and the full stop itself. A reason that still began
    // with the path would show it twice.
    return QStringLiteral("Could not record the finished setup in %1: %2. The next Play sets the game up again.")
        .arg(markerPath, why);
}

// ---- The game ---------------------------------------------------------------

[[nodiscard]] inline QString gameClosedEarly(qint64 seconds, const QString &status)
{
    // Gives the running time as the evidence for a failed start; gameStoppedUnexpectedly() leaves
    // it out.
    return QStringLiteral("The game closed after %1 seconds (%2), so it did not start properly.")
        .arg(QString::number(seconds), status);
}
[[nodiscard]] inline QString gameStoppedUnexpectedly(const QString &status)
{
    return QStringLiteral("The game stopped unexpectedly (%1).").arg(status);
}

// ---- The model and its services --------------------------------------------

[[nodiscard]] inline QString failureReport(const QString &message, const QString &lastLogLines)
{
    // lastLogLines is one text already joined with line breaks, and it may hold any characters,
    // percent signs included.
    return QStringLiteral("What happened: %1\n\nLast log lines:\n%2").arg(message, lastLogLines);
}
// AppState::showError() logs this line before it builds the report, so the message appears there
// twice: as what happened and among the log lines.
[[nodiscard]] inline QString errorLine(const QString &message) { return QStringLiteral("Error: %1").arg(message); }

[[nodiscard]] inline QString putBackInterruptedUpdate(const QString &name)
{
    return QStringLiteral("Put back the game from an interrupted update: %1").arg(name);
}
[[nodiscard]] inline QString removedLeftover(const QString &path)
{
    return QStringLiteral("Removed a leftover of an interrupted run: %1").arg(path);
}
[[nodiscard]] inline QString leftoverNotRemoved(const QString &path, const QString &why)
{
    // The path is already named here, so a reason that repeats it would read double.
    return QStringLiteral("Could not remove the leftover %1 of an interrupted run: %2").arg(path, why);
}

[[nodiscard]] inline QString filesNotRemoved(const QString &why)
{
    return QStringLiteral("Could not remove the files: %1").arg(why);
}
// The size is already formatted, or a phrase when it is not known.
[[nodiscard]] inline QString removeEverythingQuestion(const QString &size)
{
    // The size follows "frees", so a phrase used in its place must fit there as an object.
    return QStringLiteral("This deletes the downloaded game and engine and frees %1. Your save files in Godot's "
                          "folder are not touched.")
        .arg(size);
}

// A signal without a name of its own.
[[nodiscard]] inline QString signalNumber(int number) { return QStringLiteral("signal %1").arg(QString::number(number)); }
// signal is a name or the phrase from signalNumber(): 40 gives "Received signal 40, closing the
// game and quitting."
[[nodiscard]] inline QString quitClosingGame(const QString &signal)
{
    return QStringLiteral("Received %1, closing the game and quitting.").arg(signal);
}
[[nodiscard]] inline QString quitCancellingSetup(const QString &signal)
{
    return QStringLiteral("Received %1, cancelling the setup and quitting.").arg(signal);
}
// Names nothing to end first, unlike the two sentences above for a game and a setup.
[[nodiscard]] inline QString quitting(const QString &signal) { return QStringLiteral("Received %1, quitting.").arg(signal); }

} // namespace CoreTexts
