#pragma once

#include "support/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

class QNetworkReply;
class QTimer;

// Watches one reply of the session from its request to its end, and gives the
// one verdict on it: silence for longer than the inactivity rule, a body over
// the size cap (as announced or as received), the owner's cancel, a body its
// owner could not keep, then the final answer. A child of the reply, so it goes
// with it. GUI thread.
class ReplyGuard : public QObject
{
    Q_OBJECT

public:
    struct Rules
    {
        std::chrono::milliseconds inactivity; // "The request timed out." after this much silence
        qint64 sizeLimit;                     // bytes of body, after any decompression; 0 or less = none
        qint64 readSize;                      // bytes Qt may hold for us, and read at a time
    };
    // Takes each piece of the body as it arrives; returns the platform's text when
    // it could not keep it, which ends the reply.
    using Sink = std::function<QString(const QByteArray &piece)>;

    // Starts the inactivity rule at once; a cancel of token stops the reply.
    ReplyGuard(QNetworkReply &reply, Rules rules, Sink sink, CancelToken token);

    // The owner's stop: the verdict is CancelledError, unless the reply had already
    // ended, which then keeps its own failure, if it had one.
    void cancel();
    // Ends the reply with the platform's text of a failure of the owner's own,
    // unless it has failed already.
    void fail(const QString &platformText);

    // Returns once the reply has ended, with the rest of the body handed to the sink.
    QCoro::Task<> finished();

    // Bytes the sink took.
    [[nodiscard]] qint64 received() const { return m_received; }

    struct Verdict
    {
        // The sentence for a final status other than 200 (redirects nowhere included).
        std::function<QString(int status)> statusFailure;
        // The sentence for a body past the size cap: the size that passed it, and whether the server announced it.
        std::function<QString(qint64 size, bool announced)> tooLarge;
        // For a body that must arrive whole: the sentence for one that broke off
        // without a length to tell, and the body's own test for being cut off.
        // Empty: only the transfer's own errors count.
        QString brokenOff;
        std::function<bool()> looksCutOff;
    };
    // After finished(): returns when the body came whole with a final HTTP 200.
    // Throws, in this order: CancelledError for a cancel during the transfer;
    // NetworkError "The request timed out."; AppError(tooLarge); PlatformError
    // for a failure of the sink or fail(); AppError(brokenOff); what
    // NetworkSession::checkFinished throws (with the body's length checked for a
    // body that must be whole); AppError(brokenOff) when looksCutOff; and
    // CancelledError for a cancel that came after the end.
    void check(const Verdict &verdict) const;

private:
    void stop(bool ReplyGuard::*why);
    void take();
    void onMetaData();

    QPointer<QNetworkReply> m_reply;
    Rules m_rules;
    Sink m_sink;
    CancelToken m_token;
    QTimer *m_silence = nullptr;
    bool m_ended = false;
    bool m_cancelled = false;
    bool m_cancelledAfterEnd = false;
    bool m_timedOut = false;
    bool m_tooLarge = false;
    bool m_tooLargeAnnounced = false;
    qint64 m_tooLargeSize = -1;
    QString m_sinkError;
    qint64 m_received = 0;
};
