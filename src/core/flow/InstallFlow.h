#pragma once

#include "core/flow/FlowStep.h"

#include <QList>

#include <QCoroTask>

// The install-and-play flow: its steps, run in order from one table.
class InstallFlow
{
public:
    explicit InstallFlow(FlowServices services);
    ~InstallFlow();

    // The four steps: the game, the engine, the first-time setup, the launch and its watch.
    // Numbered by their place in the table.
    static const QList<FlowStep> &steps();

    // Runs every step; throws AppError, PlatformError, NetworkError, or
    // CancelledError once the services' token is cancelled.
    QCoro::Task<> runSteps();

private:
    FlowServices m_services;
    FlowValues m_values;
};
