#pragma once

#include "core/flow/FlowStep.h"

#include <QCoroTask>

namespace FlowSteps {

// The second step: the Godot engine the project needs.
QCoro::Task<> installEngine(FlowServices &services, FlowValues &values, const FlowStep &step);

} // namespace FlowSteps
