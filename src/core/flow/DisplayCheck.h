#pragma once

#include <QString>

#include <QCoroTask>

// Before the engine runs: an X11 build without a display would end at once.
namespace DisplayCheck {

// Throws AppError noDisplayMessage at once when engine is an X11 program and
// DISPLAY names no X server that answers: it would end at once with exit code 255.
QCoro::Task<> requireDisplay(QString engine);
inline const QString noDisplayMessage = QStringLiteral("The game needs an X11 display. On a Wayland desktop, install Xwayland.");

} // namespace DisplayCheck
