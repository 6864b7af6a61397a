/*
 * Runs the install as a fixed table of steps, one after another, over one set of services and
 * values. Order matters: the engine step fills values.engine, which setup and launch dereference
 * unchecked.
 */
#include "core/flow/InstallFlow.h"

#include "core/flow/FetchGameStep.h"
#include "core/flow/InstallEngineStep.h"
#include "core/flow/LaunchStep.h"
#include "core/flow/SetUpStep.h"

const QList<FlowStep> &InstallFlow::steps()
{
    static const QList<FlowStep> table = [] {
        QList<FlowStep> steps{
            {0, 0, QStringLiteral("The game"), &FlowSteps::fetchGame},
            {0, 0, QStringLiteral("The Godot engine"), &FlowSteps::installEngine},
            {0, 0, QStringLiteral("The first-time setup"), &FlowSteps::setUp},
            {0, 0, QStringLiteral("Play"), &FlowSteps::launch},
        };
        for (int i = 0; i < steps.size(); ++i) {
            // The zeros above are placeholders: the first entry becomes 1 of 4, so inserting a
            // step renumbers the rest.
            steps[i].number = i + 1;
            steps[i].count = static_cast<int>(steps.size());
        }
        return steps;
    }();
    return table;
}

InstallFlow::InstallFlow(FlowServices services)
    : m_services(std::move(services))
{
}

InstallFlow::~InstallFlow() = default;

QCoro::Task<> InstallFlow::runSteps()
{
    // The table is static, so the reference given to each coroutine outlives its suspensions.
    for (const FlowStep &step : steps()) {
        m_services.cancel.throwIfCancelled();
        co_await step.run(m_services, m_values, step);
    }
}
