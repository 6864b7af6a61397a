#pragma once

// The references of startup_bench link Qt Widgets alone: the first-frame report
// they share is header-only. It writes "first frame" on standard error once the
// window's first frame is out, found the way the launcher finds its own
// (ui/FirstFrame): the first expose, then what is queued behind its painting.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace ReferenceWindow {

class ExposeWatch : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [] { std::fputs("first frame\n", stderr); });
        }
        return false;
    }
};

// Shows window, reports its first frame and ends at once on SIGTERM; then runs the event loop.
inline int showAndRun(QWidget &window)
{
    window.show();
    ExposeWatch watch;
    window.windowHandle()->installEventFilter(&watch);
    std::signal(SIGTERM, [](int) { _exit(0); });
    return QApplication::exec();
}

} // namespace ReferenceWindow
