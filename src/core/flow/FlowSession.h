#pragma once

#include "core/flow/InstallFlow.h"
#include "support/CancelToken.h"

#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class GameRunner;

// The install-and-play flow while it runs: its steps, its cancel switch, the
// player's stop, and the wait for its end. One flow at a time. GUI thread only.
class FlowSession : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { Done, Cancelled, Failed };
    // Told how the flow ended, before isRunning() turns false; error is set for Failed.
    using EndHandler = std::function<void(Outcome outcome, std::exception_ptr error)>;

    explicit FlowSession(GameRunner &runner, QObject *parent = nullptr);
    // Stops a running flow and waits for its end (see stopAndWait).
    ~FlowSession() override;

    // Runs the flow with services, whose cancel token and stop switch this session sets.
    void startFlow(FlowServices services, EndHandler ended);
    [[nodiscard]] bool isRunning() const { return m_running; }
    // The switch of the flow that runs or ran last.
    [[nodiscard]] bool userStopped() const { return m_userStopped; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }

    // Whatever ends the flow from now on reads as the cancel.
    void cancelFlow();
    // Stop: the player ends the game; a stop keeps the setup marker whatever the game's timing.
    void stopGame();
    // Lets a running flow run to its end while an event loop turns, for at most deadline.
    void waitForEnd(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Cancels and stops everything the flow waits on, then waits for its end.
    void stopAndWait();

Q_SIGNALS:
    void runningChanged();
    void finished();

private:
    QCoro::Task<> drive(EndHandler ended);

    GameRunner &m_runner;
    std::unique_ptr<InstallFlow> m_flow;
    std::optional<QCoro::Task<>> m_task;
    bool m_running = false;
    bool m_userStopped = false; // read by the running flow's launch
    bool m_cancelled = false;
    CancelToken m_cancel; // the running flow's, made new by startFlow()
};
