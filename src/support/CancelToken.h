#pragma once

#include "support/Failure.h"

#include <QObject>

#include <functional>
#include <memory>

// Where a cancelled operation stops. A kind of its own, neither a PlatformError nor
// an AppError, so a cancel is never reported as a failure or taken for a time-out.
class CancelledError : public Failure
{
public:
    CancelledError()
        : Failure(Kind::Cancelled, QStringLiteral("Cancelled."))
    {
    }
};

// A shared cancel switch handed down a flow into every long operation. Copies
// share one state; a default-constructed token is a fresh one that nobody else
// holds, so it is never cancelled. Any thread.
class CancelToken
{
public:
    CancelToken();

    // Idempotent. Runs the onCancel() callbacks once each.
    void cancel() const;
    [[nodiscard]] bool isCancelled() const;
    // Throws CancelledError once cancelled.
    void throwIfCancelled() const;

    // Runs fn in context's thread when the token is cancelled (directly when
    // that is the cancelling thread), or right here if it already is. Runs at
    // most once, and never after context is gone. The way to make a cancel stop
    // a reply, a process or a timer at once.
    void onCancel(QObject *context, std::function<void()> fn) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
