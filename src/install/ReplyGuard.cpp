#include "install/ReplyGuard.h"

#include "install/NetworkError.h"
#include "install/NetworkSession.h"
#include "support/AppError.h"
#include "support/PlatformError.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroSignal>

ReplyGuard::ReplyGuard(QNetworkReply &reply, Rules rules, Sink sink, CancelToken token)
    : QObject(&reply)
    , m_reply(&reply)
    , m_rules(rules)
    , m_sink(std::move(sink))
    , m_token(std::move(token))
    , m_silence(new QTimer(this))
{
    reply.setReadBufferSize(m_rules.readSize);
    m_silence->setSingleShot(true);
    m_silence->setInterval(m_rules.inactivity);
    connect(m_silence, &QTimer::timeout, this, [this] {
        if (!m_reply || m_reply->isFinished())
            return;
        m_timedOut = true;
        m_reply->abort();
    });
    // Anything the server sends counts as a sign of life, a redirect on the way too.
    connect(&reply, &QNetworkReply::readyRead, this, [this] {
        m_silence->start();
        take();
    });
    connect(&reply, &QNetworkReply::metaDataChanged, this, &ReplyGuard::onMetaData);
    connect(&reply, &QNetworkReply::downloadProgress, m_silence, qOverload<>(&QTimer::start));
    connect(&reply, &QNetworkReply::redirected, m_silence, qOverload<>(&QTimer::start));
    m_silence->start();
    m_token.onCancel(this, [this] { cancel(); });
}

void ReplyGuard::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_cancelledAfterEnd = m_ended || !m_reply || m_reply->isFinished();
    if (!m_cancelledAfterEnd)
        m_reply->abort(); // finishes the reply; finished() wakes up through the event loop
}

void ReplyGuard::fail(const QString &platformText)
{
    if (!m_sinkError.isEmpty())
        return;
    m_sinkError = platformText;
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

QCoro::Task<> ReplyGuard::finished()
{
    QNetworkReply *reply = m_reply;
    // Delivered queued with the reply as its context: if the reply (and with it
    // this guard) is gone, the waiting coroutine is simply never resumed.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    m_silence->stop();
    m_ended = true;
    take(); // whatever arrived with the end of the reply
}

void ReplyGuard::take()
{
    if (!m_reply || (m_cancelled && !m_cancelledAfterEnd) || m_timedOut || m_tooLarge || !m_sinkError.isEmpty())
        return;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray piece = m_reply->read(m_rules.readSize);
        if (piece.isEmpty())
            break;
        if (m_rules.sizeLimit > 0 && m_received + piece.size() > m_rules.sizeLimit) {
            m_tooLarge = true;
            m_tooLargeSize = m_received + piece.size();
            if (!m_reply->isFinished())
                m_reply->abort();
            return;
        }
        if (m_sink) {
            if (const QString failure = m_sink(piece); !failure.isEmpty()) {
                fail(failure);
                return;
            }
        }
        m_received += piece.size();
    }
}

void ReplyGuard::onMetaData()
{
    m_silence->start();
    if (!m_reply || m_rules.sizeLimit <= 0 || m_tooLarge)
        return;
    // Only the final answer's length counts, not that of a redirect on the way.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid() || length.toLongLong() <= m_rules.sizeLimit)
        return;
    m_tooLarge = true;
    m_tooLargeAnnounced = true;
    m_tooLargeSize = length.toLongLong();
    if (!m_reply->isFinished())
        m_reply->abort();
}

void ReplyGuard::check(const Verdict &verdict) const
{
    if (m_cancelled && !m_cancelledAfterEnd)
        throw CancelledError();
    if (m_timedOut)
        throw NetworkError(QNetworkReply::TimeoutError, NetworkError::timedOutText);
    if (m_tooLarge)
        throw AppError(verdict.tooLarge(m_tooLargeSize, m_tooLargeAnnounced));
    if (!m_sinkError.isEmpty())
        throw PlatformError(m_sinkError);

    const QNetworkReply &reply = *m_reply;
    // Without an announced length only the body's own framing marks its end. Qt
    // reports a chunked body that stops before its last chunk as a closed
    // connection, and takes a chunk-size line that is not hex for the last chunk.
    const bool whole = !verdict.brokenOff.isEmpty();
    const bool framedOnly = whole && !reply.header(QNetworkRequest::ContentLengthHeader).isValid()
        && reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    if (framedOnly && reply.error() == QNetworkReply::RemoteHostClosedError)
        throw AppError(verdict.brokenOff);
    NetworkSession::checkFinished(reply, verdict.statusFailure, whole ? m_received : -1);
    // What Qt misses shows in the body's own format, when it has an end to look for.
    if (framedOnly && verdict.looksCutOff && verdict.looksCutOff())
        throw AppError(verdict.brokenOff);
    // The whole body is here, but the owner no longer wants it.
    if (m_cancelled || m_token.isCancelled())
        throw CancelledError();
}
