#pragma once

#include "core/flow/FlowStep.h"

#include <QCoroTask>

namespace FlowSteps {

// The third step: the first-time setup, the engine's import of the game's assets.
QCoro::Task<> setUp(FlowServices &services, FlowValues &values, const FlowStep &step);

} // namespace FlowSteps
