#include "ui/FirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

// Watches the widget until it is shown, then its window until it is exposed.
class ExposeWatch : public QObject
{
public:
    ExposeWatch(QWidget &widget, std::function<void()> work) : QObject(&widget), m_widget(widget), m_work(std::move(work))
    {
        if (widget.isVisible())
            watchWindow();
        else
            widget.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_widget && event->type() == QEvent::Show) {
            m_widget.removeEventFilter(this);
            watchWindow();
        } else if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            m_window->removeEventFilter(this);
            // The widgets paint and flush while the expose is handled: a call
            // queued now runs once the frame is out.
            QTimer::singleShot(0, this, [this] { finish(true); });
        }
        return false;
    }

private:
    static constexpr int unexposedDeadline = 500; // ms

    void watchWindow()
    {
        m_window = m_widget.windowHandle();
        if (!m_window || m_window->isExposed()) {
            QTimer::singleShot(0, this, [this] { finish(true); });
            return;
        }
        m_window->installEventFilter(this);
        // A window started on another desktop or minimised is not exposed
        // until the user looks: the work must not wait for that.
        QTimer::singleShot(unexposedDeadline, this, [this] { finish(false); });
    }

    void finish(bool painted)
    {
        if (!m_work)
            return;
        if (painted && std::getenv(FirstFrame::reportVariable))
            std::fputs("first frame\n", stderr);
        const std::function<void()> work = std::move(m_work);
        m_work = nullptr;
        if (m_window)
            m_window->removeEventFilter(this);
        deleteLater();
        work();
    }

    QWidget &m_widget;
    QPointer<QWindow> m_window;
    std::function<void()> m_work;
};

} // namespace

namespace FirstFrame {

void after(QWidget &window, std::function<void()> work)
{
    new ExposeWatch(window, std::move(work));
}

} // namespace FirstFrame
