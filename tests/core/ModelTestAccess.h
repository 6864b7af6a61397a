#pragma once

// What tests reach inside the model and its state: the runner, the flow's
// switches, a state put in place without running a flow, the hook before the
// asset count. A friend of AppModel and AppState, defined here only.

#include "core/AppModel.h"
#include "core/flow/GameRunner.h"

#include <functional>
#include <optional>

struct ModelTestAccess
{
    [[nodiscard]] static GameRunner &runner(AppModel &model) { return *model.m_runner; }
    [[nodiscard]] static bool userStopped(const AppModel &model) { return model.m_flows.userStopped(); }
    [[nodiscard]] static bool cancelled(const AppModel &model) { return model.m_flows.cancelled(); }
    [[nodiscard]] static bool forceGameDownload(const AppModel &model) { return model.m_forceGameDownload; }
    [[nodiscard]] static bool isStartedUp(const AppModel &model) { return model.m_startedUp; }
    // Reads the installed state from the disk again.
    static void refreshState(AppModel &model) { model.m_state.refresh(); }
    // Runs on the worker thread right before the asset count that precedes the setup.
    static void setCountHook(AppModel &model, std::function<void()> hook) { model.m_countHook = std::move(hook); }

    // Puts the published state in place without running a flow; the phase last, as a flow's report would.
    static void setState(AppModel &model, const Phase &phase, const QString &stepText = {},
                         std::optional<double> progress = std::nullopt, const QString &progressText = {},
                         std::optional<QString> failureText = std::nullopt, bool stillStarting = false)
    {
        AppState &state = model.m_state;
        state.setStepText(stepText);
        state.setProgress(progress);
        state.setProgressText(progressText);
        state.setFailureText(std::move(failureText));
        state.setStillStarting(stillStarting);
        state.setPhase(phase);
    }
};
