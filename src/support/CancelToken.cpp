/*
 * Cancelling sets a shared flag under a mutex, then emits a signal that runs the callbacks
 * connected before it; later ones find the flag set and run at once.
 */
#include "support/CancelToken.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

struct CancelToken::State : QObject
{
    Q_OBJECT

public:
    QMutex mutex;
    std::atomic<bool> cancelled = false;

Q_SIGNALS:
    void fired();
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

void CancelToken::cancel() const
{
    {
        const QMutexLocker lock(&m_state->mutex);
        // A second cancel() gets true back here and leaves without emitting.
        if (m_state->cancelled.exchange(true))
            return;
    }
    // Emitted after unlocking: a directly run callback may call onCancel() on this token, which
    // would deadlock on the non-recursive mutex.
    Q_EMIT m_state->fired();
}

bool CancelToken::isCancelled() const
{
    return m_state->cancelled.load();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

void CancelToken::onCancel(QObject *context, std::function<void()> fn) const
{
    {
        // Checked and connected under the lock, so fn runs exactly once however
        // cancel() and this call interleave.
        const QMutexLocker lock(&m_state->mutex);
        if (!m_state->cancelled.load()) {
            QObject::connect(m_state.get(), &State::fired, context, std::move(fn), Qt::SingleShotConnection);
            return;
        }
    }
    fn();
}

#include "CancelToken.moc"
