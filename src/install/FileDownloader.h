#pragma once

#include "install/DownloadProgress.h"
#include "support/CancelToken.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class NetworkSession;
class QNetworkReply;
class ReplyGuard;

namespace DurableFile {
class Stream;
}

// Fetches one file into a folder, streaming the body to disk as it arrives.
// One download at a time through the application's session; GUI thread.
class FileDownloader : public QObject
{
    Q_OBJECT

public:
    using ProgressCallback = std::function<void(const DownloadProgress &)>;

    static constexpr std::chrono::milliseconds defaultInactivityTimeout{60000};
    // The game's bound; the engine's caller sets its own, smaller one.
    static constexpr qint64 defaultSizeLimit = 2'000'000'000;

    // The session must outlive the downloader.
    FileDownloader(NetworkSession &session, ProgressCallback onProgress, QObject *parent = nullptr);
    ~FileDownloader() override;

    // Saves url into folder under the URL's last path component ("download" when
    // empty) and returns the file's path. Only a final HTTP 200 counts. Throws
    // AppError "The server answered with HTTP N for URL.", one that names the
    // sizes when the body passes sizeLimit(), or "The download of NAME broke off
    // before it was complete." for a body without a length that ended early
    // (a zip archive is checked for its end), NetworkError, PlatformError for file
    // errors, or CancelledError after cancel() or once the token is cancelled.
    // Nothing is left at the target on failure.
    QCoro::Task<QString> start(QUrl url, QString folder, CancelToken cancel = {});

    // The owner's way to stop the download: the waiting start() throws
    // CancelledError once (also when the transfer has just ended but start() has
    // not returned yet, unless it had already failed). Does nothing when start()
    // is not running.
    void cancel();
    // True once start() has sent its request.
    [[nodiscard]] bool hasTask() const;

    // A server that sends nothing for this long ends the download with "The request timed out.".
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivityTimeout = timeout; }

    // A body larger than this (as announced or as received, after any decompression)
    // is refused with an AppError naming both sizes; 0 or less = no limit.
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    [[nodiscard]] qint64 sizeLimit() const { return m_sizeLimit; }

    // Bytes Qt may hold for us before it stops reading from the socket.
    static constexpr qint64 readBufferSize = 4 * 1024 * 1024;

private:
    void onDownloadProgress(qint64 received, qint64 total);

    NetworkSession &m_session;
    ProgressCallback m_onProgress;
    QPointer<QNetworkReply> m_task;
    QElapsedTimer m_startTime;
    QString m_destDir;
    QString m_fileName = QStringLiteral("download");
    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    bool m_running = false;     // start() has not returned yet
    QPointer<ReplyGuard> m_guard; // the current reply's, a child of it
    std::unique_ptr<DurableFile::Stream> m_part; // the body so far, renamed to the target after a 200
    qint64 m_sizeLimit = defaultSizeLimit;
};
