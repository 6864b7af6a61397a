#pragma once

#include "testlib/TestKit.h"

#include <QWidget>
#include <QWindow>

#include <source_location>

namespace TestSupport {

// The widget's window is shown on the screen: waitFor with its deadline and report.
inline bool waitForExposed(QWidget *widget, std::source_location where = std::source_location::current())
{
    return waitFor([widget] {
        const QWindow *window = widget->window()->windowHandle();
        return window && window->isExposed();
    }, std::chrono::seconds(60), where);
}

// The widget's window has the keyboard.
inline bool waitForActive(QWidget *widget, std::source_location where = std::source_location::current())
{
    return waitFor([widget] {
        const QWindow *window = widget->window()->windowHandle();
        return window && window->isActive();
    }, std::chrono::seconds(60), where);
}

} // namespace TestSupport
