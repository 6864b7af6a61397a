#include "install/FileDownloader.h"

#include "install/InstallTexts.h"
#include "install/NetworkSession.h"
#include "install/ReplyGuard.h"
#include "support/DurableFile.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/ZipListing.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>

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
    if (m_running && m_guard)
        m_guard->cancel();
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
    try {
        m_part = std::make_unique<DurableFile::Stream>(guard.path);
    } catch (...) {
        guard.path.clear(); // nothing was created
        throw;
    }

    m_running = true;
    m_startTime.start();
    // A reply of an earlier start() has done its work by now.
    if (m_task)
        m_task->deleteLater();
    // The guard's inactivity rule stands in for a transfer time-out, so a time-out is told apart from a cancel.
    QNetworkReply *reply = m_session.get(url);
    m_task = reply;
    DurableFile::Stream *part = m_part.get();
    // Each chunk goes to the descriptor as it comes, so a failed write reports
    // the system's own reason (a full disk, say) at the chunk that failed.
    const auto keep = [part](const QByteArray &piece) {
        try {
            part->append(piece);
            return QString();
        } catch (const PlatformError &error) {
            return error.message();
        }
    };
    auto *replyGuard = new ReplyGuard(*reply, {m_inactivityTimeout, m_sizeLimit, readBufferSize}, keep, cancel);
    m_guard = replyGuard;
    connect(reply, &QNetworkReply::downloadProgress, this, &FileDownloader::onDownloadProgress);

    co_await replyGuard->finished();

    m_running = false;
    m_part.reset();

    const QString asked = url.isEmpty() ? QStringLiteral("the download") : url.toString(QUrl::FullyEncoded);
    const QString limit = DownloadProgress::sizeText(m_sizeLimit, 0); // a round number
    const QString fileName = m_fileName;
    const QString partPath = guard.path;
    replyGuard->check({
        .statusFailure = [&asked](int status) { return InstallTexts::httpStatus(status, asked); },
        .tooLarge =
            [&fileName, &limit](qint64 size, bool announced) {
                return InstallTexts::downloadTooLarge(fileName, limit, DownloadProgress::sizeText(size), announced);
            },
        .brokenOff = InstallTexts::downloadBrokenOff(fileName),
        // A zip archive always ends with its end record.
        .looksCutOff = [&fileName, &partPath] { return fileName.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) && ZipListing::looksCutOff(partPath); },
    });

    if (Paths::exists(target))
        Paths::remove(target);
    Paths::move(guard.path, target);
    guard.keep = true;
    co_return target;
}

void FileDownloader::onDownloadProgress(qint64 received, qint64 total)
{
    const double elapsed = qMax(0.001, static_cast<double>(m_startTime.nsecsElapsed()) / 1e9);
    // Qt reports the received count as the total at the end when no length was sent.
    if (m_task && !m_task->header(QNetworkRequest::ContentLengthHeader).isValid())
        total = -1;
    if (m_onProgress)
        m_onProgress(DownloadProgress{received, total, static_cast<double>(received) / elapsed});
}
