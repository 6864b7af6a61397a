#include "install/FileDownloader.h"

#include "install/NetworkError.h"
#include "install/NetworkSession.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/ZipListing.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <QCoroSignal>

#include <cerrno>
#include <unistd.h>

namespace {

// Removes the partial body unless it became the target.
struct PartFileGuard
{
    QString path;
    bool keep = false;
    ~PartFileGuard()
    {
        if (!keep && !path.isEmpty())
            QFile::remove(path);
    }
};

// Writes all of bytes to fd; false with errno set when the system refused. QFile
// treats a short write as success and then has no reason to give for the rest.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

FileDownloader::FileDownloader(NetworkSession &session, ProgressCallback onProgress, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_onProgress(std::move(onProgress))
    , m_destDir(QDir::tempPath())
{
    m_startTime.start();
}

FileDownloader::~FileDownloader()
{
    // The reply dies with the downloader, not with the longer-lived session: none of its
    // signals may reach a half-destroyed downloader, and a waiting start() is never resumed.
    if (m_task) {
        m_task->disconnect(this);
        delete m_task.data();
    }
}

bool FileDownloader::hasTask() const
{
    return !m_task.isNull();
}

void FileDownloader::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    // A reply that has already ended keeps its own failure, if it had one.
    m_cancelledAfterEnd = !m_task || m_task->isFinished();
    if (m_task && !m_task->isFinished())
        m_task->abort(); // finishes the reply; start() wakes up through the event loop
}

QCoro::Task<QString> FileDownloader::start(QUrl url, QString folder, CancelToken cancel)
{
    cancel.throwIfCancelled();
    m_destDir = folder;
    m_fileName = url.fileName();
    if (m_fileName.isEmpty())
        m_fileName = QStringLiteral("download");
    const QString target = QDir(m_destDir).filePath(m_fileName);

    // The body goes to a hidden file beside the target, so the final rename stays on one volume.
    PartFileGuard guard{QDir(m_destDir).filePath(QLatin1Char('.') + m_fileName + QLatin1Char('.') + Paths::newUuidText() + QStringLiteral(".part"))};
    m_part = std::make_unique<QFile>(guard.path);
    // Unbuffered: the chunks go to the descriptor directly, so a failed write reports
    // the system's own reason (a full disk, say) at the chunk that failed.
    if (!m_part->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        const QString text = guard.path + QStringLiteral(": ") + m_part->errorString();
        guard.path.clear(); // nothing was created
        m_part.reset();
        throw PlatformError(text);
    }

    m_running = true;
    m_cancelled = false;
    m_cancelledAfterEnd = false;
    m_timedOut = false;
    m_writeError.clear();
    m_tooLarge = -1;
    m_tooLargeAnnounced = false;
    m_written = 0;
    const quint64 generation = ++m_generation;
    m_inactivity = new QTimer(this);
    m_inactivity->setSingleShot(true);
    m_inactivity->setInterval(m_inactivityTimeout);
    connect(m_inactivity, &QTimer::timeout, this, [this] {
        if (!m_task || m_task->isFinished())
            return;
        m_timedOut = true;
        m_task->abort();
    });

    m_startTime.start();
    // A reply of an earlier start() has done its work by now.
    if (m_task)
        m_task->deleteLater();
    // The inactivity timer above stands in for a transfer time-out, so a time-out is told apart from a cancel.
    QNetworkReply *reply = m_session.get(url);
    m_task = reply;
    reply->setReadBufferSize(readBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::onReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &FileDownloader::onDownloadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::onMetaData);
    connect(reply, &QNetworkReply::redirected, m_inactivity, qOverload<>(&QTimer::start));
    m_inactivity->start();
    cancel.onCancel(this, [this, generation] {
        if (generation == m_generation)
            this->cancel();
    });

    // The signal is delivered queued with the reply as its context: if the downloader (and
    // with it the reply) is gone, this coroutine is simply never resumed.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);

    m_inactivity->stop();
    m_inactivity->deleteLater();
    m_inactivity = nullptr;
    if (!m_timedOut && !m_cancelled && m_writeError.isEmpty() && m_tooLarge < 0)
        onReadyRead(); // whatever arrived with the end of the reply
    m_running = false;
    if (m_writeError.isEmpty() && !m_part->flush())
        m_writeError = guard.path + QStringLiteral(": ") + m_part->errorString();
    m_part->close();
    m_part.reset();

    if (m_cancelled && !m_cancelledAfterEnd)
        throw CancelledError();
    if (m_timedOut)
        throw NetworkError(QNetworkReply::TimeoutError, NetworkError::timedOutText);
    if (m_tooLarge >= 0) {
        const QString limit = DownloadProgress::sizeText(m_sizeLimit, 0); // a round number
        const QString size = DownloadProgress::sizeText(m_tooLarge);
        throw AppError(m_tooLargeAnnounced
                           ? QStringLiteral("The download of %1 is larger than the limit of %2 (the server announced %3).").arg(m_fileName, limit, size)
                           : QStringLiteral("The download of %1 is larger than the limit of %2 (more than %3 arrived before it was stopped).")
                                 .arg(m_fileName, limit, size));
    }
    if (!m_writeError.isEmpty())
        throw PlatformError(m_writeError);

    const QString asked = url.isEmpty() ? QStringLiteral("the download") : url.toString(QUrl::FullyEncoded);
    const auto statusFailure = [&asked](int status) {
        return QStringLiteral("The server answered with HTTP %1 for %2.").arg(status).arg(asked);
    };
    // Without an announced length only the body's own framing marks its end. Qt
    // reports a chunked body that stops before its last chunk as a closed
    // connection, and takes a chunk-size line that is not hex for the last chunk.
    const bool framedOnly = !reply->header(QNetworkRequest::ContentLengthHeader).isValid()
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const QString brokenOff = QStringLiteral("The download of %1 broke off before it was complete.").arg(m_fileName);
    if (framedOnly && reply->error() == QNetworkReply::RemoteHostClosedError)
        throw AppError(brokenOff);
    NetworkSession::checkFinished(*reply, statusFailure, m_written);
    // What Qt misses shows in a zip archive, which always ends with its end record.
    if (framedOnly && m_fileName.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) && ZipListing::looksCutOff(guard.path))
        throw AppError(brokenOff);
    // The whole body is here, but the owner no longer wants it.
    if (m_cancelled || cancel.isCancelled())
        throw CancelledError();

    if (Paths::exists(target))
        Paths::remove(target);
    Paths::move(guard.path, target);
    guard.keep = true;
    co_return target;
}

void FileDownloader::refuseSize(qint64 size, bool announced)
{
    if (m_tooLarge >= 0)
        return;
    m_tooLarge = size;
    m_tooLargeAnnounced = announced;
    if (m_task && !m_task->isFinished())
        m_task->abort();
}

void FileDownloader::onMetaData()
{
    if (m_inactivity)
        m_inactivity->start();
    if (!m_task || m_sizeLimit <= 0 || m_tooLarge >= 0)
        return;
    // Only the final answer's length counts, not that of a redirect on the way.
    if (m_task->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return;
    const QVariant length = m_task->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_sizeLimit)
        refuseSize(length.toLongLong(), true);
}

void FileDownloader::onReadyRead()
{
    if (!m_task || !m_part || !m_writeError.isEmpty() || m_tooLarge >= 0)
        return;
    if (m_inactivity)
        m_inactivity->start();
    while (m_task->bytesAvailable() > 0) {
        const QByteArray chunk = m_task->read(readBufferSize);
        if (chunk.isEmpty())
            break;
        if (m_sizeLimit > 0 && m_written + chunk.size() > m_sizeLimit) {
            refuseSize(m_written + chunk.size(), false);
            return;
        }
        if (!writeAll(m_part->handle(), chunk)) {
            m_writeError = PlatformError::fromErrno(errno, m_part->fileName()).text();
            m_task->abort();
            return;
        }
        m_written += chunk.size();
    }
}

void FileDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    if (m_inactivity)
        m_inactivity->start();
    const double elapsed = qMax(0.001, static_cast<double>(m_startTime.nsecsElapsed()) / 1e9);
    // Qt reports the received count as the total at the end when no length was sent.
    if (m_task && !m_task->header(QNetworkRequest::ContentLengthHeader).isValid())
        total = -1;
    if (m_onProgress)
        m_onProgress(DownloadProgress{received, total, static_cast<double>(received) / elapsed});
}
