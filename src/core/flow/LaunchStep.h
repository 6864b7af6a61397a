#pragma once

#include "core/flow/FlowStep.h"

#include <QCoroTask>

namespace FlowSteps {

// The fourth step: starts the game and watches its first seconds.
QCoro::Task<> launch(FlowServices &services, FlowValues &values, const FlowStep &step);

} // namespace FlowSteps
