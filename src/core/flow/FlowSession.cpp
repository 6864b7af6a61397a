#include "core/flow/FlowSession.h"

#include "core/flow/GameRunner.h"
#include "support/Failure.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

FlowSession::FlowSession(GameRunner &runner, QObject *parent)
    : QObject(parent)
    , m_runner(runner)
{
}

FlowSession::~FlowSession()
{
    stopAndWait();
}

void FlowSession::startFlow(FlowServices services, EndHandler ended)
{
    Q_ASSERT(!m_running);
    m_userStopped = false;
    m_cancelled = false;
    m_cancel = CancelToken();
    m_running = true;
    Q_EMIT runningChanged();
    services.cancel = m_cancel;
    services.userStopped = &m_userStopped;
    m_flow = std::make_unique<InstallFlow>(std::move(services));
    m_task.emplace(drive(std::move(ended)));
}

QCoro::Task<> FlowSession::drive(EndHandler ended)
{
    Outcome outcome = Outcome::Done;
    std::exception_ptr error;
    try {
        co_await m_flow->runSteps();
    } catch (const std::exception &) {
        // Once the user cancelled, whatever ended the flow reads as the cancel:
        // a reply that failed just as Cancel was pressed is no failure to report.
        if (m_cancelled || Failure::current().kind() == Failure::Kind::Cancelled) {
            outcome = Outcome::Cancelled;
        } else {
            outcome = Outcome::Failed;
            error = std::current_exception();
        }
    }
    ended(outcome, error);
    m_running = false;
    Q_EMIT runningChanged();
    Q_EMIT finished();
}

void FlowSession::cancelFlow()
{
    m_cancelled = true;
    m_cancel.cancel();
    m_runner.terminate();
}

void FlowSession::stopGame()
{
    m_userStopped = true;
    m_runner.terminate();
}

void FlowSession::waitForEnd(std::chrono::milliseconds deadline)
{
    if (!m_running || !QCoreApplication::instance())
        return;
    QEventLoop loop;
    connect(this, &FlowSession::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
}

void FlowSession::stopAndWait()
{
    if (!m_running)
        return;
    // The flow's coroutine still refers to what its context names: stop
    // everything it waits on and let it run to its end before that goes away.
    cancelFlow();
    stopGame();
    waitForEnd();
}
