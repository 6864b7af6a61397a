#pragma once

#include "core/Phase.h"
#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"

#include <QObject>
#include <QString>

#include <optional>

// What the flow's steps report to the published state. Its object lands work
// on the GUI thread and parents the flow's timers. GUI thread only, but for showProgress.
class FlowView : public QObject
{
public:
    using QObject::QObject;

    [[nodiscard]] virtual const Phase &phase() const = 0;
    virtual void showPhase(Phase phase) = 0;
    virtual void showStep(const QString &text) = 0;
    // Clears the progress bar and its text.
    virtual void clearProgress() = 0;
    // A download's share done (nothing while unknown) and its text; any thread.
    virtual void showProgress(std::optional<double> share, const QString &text) = 0;
    virtual void showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts) = 0;
    virtual void showStillStarting(bool starting) = 0;
    // The game ran and ended without a fault: everything is installed.
    virtual void showGameEnded() = 0;
};
