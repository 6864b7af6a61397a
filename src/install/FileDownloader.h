#pragma once

#include "install/DownloadProgress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Fetches one file into a folder, streaming the body to disk as it arrives.
// One download per instance; GUI thread.
class FileDownloader : public QObject
{
    Q_OBJECT

public:
    using ProgressCallback = std::function<void(const DownloadProgress &)>;

    static constexpr std::chrono::milliseconds defaultInactivityTimeout{60000};

    explicit FileDownloader(ProgressCallback onProgress, QObject *parent = nullptr);
    ~FileDownloader() override;

    // Saves url into folder under the URL's last path component ("download" when
    // empty) and returns the file's path. Only a final HTTP 200 counts. Throws
    // AppError "The server answered with HTTP N for URL.", NetworkError (with
    // isCancelled() after cancel()), or PlatformError for file errors. Nothing
    // is left at the target on failure.
    QCoro::Task<QString> start(QUrl url, QString folder);

    // The owner's way to stop the download: the waiting start() throws the
    // cancellation error once (also when the transfer has just ended but start()
    // has not returned yet). Does nothing when start() is not running.
    void cancel();
    // True once start() has sent its request.
    [[nodiscard]] bool hasTask() const;

    // A server that sends nothing for this long ends the download with "The request timed out.".
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivityTimeout = timeout; }

    // Bytes Qt may hold for us before it stops reading from the socket.
    static constexpr qint64 readBufferSize = 4 * 1024 * 1024;

private:
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);

    ProgressCallback m_onProgress;
    std::unique_ptr<QNetworkAccessManager> m_session;
    QPointer<QNetworkReply> m_task;
    QElapsedTimer m_startTime;
    QString m_destDir;
    QString m_fileName = QStringLiteral("download");
    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    bool m_running = false; // start() has not returned yet
    bool m_cancelled = false;
    bool m_timedOut = false;
    QTimer *m_inactivity = nullptr;
    std::unique_ptr<QFile> m_part; // the body so far, renamed to the target after a 200
    QString m_writeError;
    qint64 m_written = 0;
};
