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

class QNetworkAccessManager;
class QNetworkReply;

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
    // cancellation error once. Does nothing when no transfer runs.
    void cancel();
    [[nodiscard]] bool hasTask() const;

    // A server that sends nothing for this long ends the download with "The request timed out.".
    void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivityTimeout = timeout; }

private:
    ProgressCallback m_onProgress;
    std::unique_ptr<QNetworkAccessManager> m_session;
    QPointer<QNetworkReply> m_task;
    QElapsedTimer m_startTime;
    QString m_destDir;
    QString m_fileName = QStringLiteral("download");
    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    bool m_cancelled = false;
};
