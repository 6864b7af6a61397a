// The reference of startup_bench: a bare Qt Widgets window, one QLabel, linked
// against Qt Widgets alone. Writes "first frame" on standard error once its
// first frame is out, found the way the launcher finds its own (ui/FirstFrame):
// the first expose, then what is queued behind its painting.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Lanternvale Platformer"));
    label.show();
    ExposeWatch watch;
    label.windowHandle()->installEventFilter(&watch);
    std::signal(SIGTERM, [](int) { _exit(0); });
    return QApplication::exec();
}
