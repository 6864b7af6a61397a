#pragma once

#include "core/flow/FlowStep.h"

#include <QCoroTask>

namespace FlowSteps {

// The first step: the game's folder, downloaded unless it is installed.
QCoro::Task<> fetchGame(FlowServices &services, FlowValues &values, const FlowStep &step);

} // namespace FlowSteps
