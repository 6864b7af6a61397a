#include "install/EngineManager.h"

#include "install/CodeHost.h"
#include "install/FileDownloader.h"
#include "install/NetworkError.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/Unzipper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroSignal>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

const QString version = QStringLiteral("3.5.3-stable");
const QString checksumListName = QStringLiteral("SHA512-SUMS.txt");
constexpr qsizetype hashBlock = 4 * 1024 * 1024;

std::chrono::milliseconds g_listTimeout{60000};
QString g_cpuArchitecture; // empty = the real one

QString cpuArchitecture()
{
    return g_cpuArchitecture.isEmpty() ? QSysInfo::currentCpuArchitecture() : g_cpuArchitecture;
}

// The session of the plain checksum request; made on first use on the GUI thread and
// never destroyed, so it cannot outlive the application object in a static destructor.
QNetworkAccessManager &sharedSession()
{
    static QNetworkAccessManager *session = new QNetworkAccessManager;
    return *session;
}

// A regular file itself, not a symbolic link: unzip creates links that point anywhere,
// and the install changes the program's permissions.
bool isRegularFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink();
}

QStringList sortedEntries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end());
    return names;
}

// The folder's entries, then those of its sub-folders, each in ascending order; nothing deeper.
std::optional<QString> findProgram(const QString &folder)
{
    const QFileInfo top(folder);
    if (!top.isDir())
        return std::nullopt;
    const QStringList names = sortedEntries(folder);
    QStringList subfolders;
    for (const QString &name : names) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        if (isRegularFile(info) && name.toLower().contains(QLatin1String("godot")))
            return info.filePath();
        if (info.isDir() && !info.isSymLink())
            subfolders.append(info.filePath());
    }
    for (const QString &sub : std::as_const(subfolders)) {
        for (const QString &name : sortedEntries(sub)) {
            const QFileInfo info(sub + QLatin1Char('/') + name);
            if (isRegularFile(info) && name.toLower().contains(QLatin1String("godot")))
                return info.filePath();
        }
    }
    return std::nullopt;
}

bool isStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

QCoro::Task<QByteArray> fetchChecksumList(QUrl url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(g_listTimeout.count()));
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sharedSession().get(request),
                                                                          [](QNetworkReply *r) { r->deleteLater(); });
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);

    const QNetworkReply::NetworkError error = reply->error();
    // Nobody aborts this request, so a cancel can only be Qt's transfer time-out.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw NetworkError(QNetworkReply::TimeoutError, NetworkError::timedOutText);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200 && (error == QNetworkReply::NoError || isStatusError(error)))
        throw AppError(QStringLiteral("Could not read the engine checksum list (HTTP %1).").arg(status.toInt()));
    if (error != QNetworkReply::NoError)
        throw NetworkError(error, reply->errorString());
    co_return reply->readAll();
}

} // namespace

QString EngineManager::tag() const
{
    return m_usesCSharp ? version + QStringLiteral("-mono") : version;
}

QString EngineManager::archiveName() const
{
    return m_usesCSharp ? QStringLiteral("Godot_v3.5.3-stable_mono_x11_64.zip") : QStringLiteral("Godot_v3.5.3-stable_x11.64.zip");
}

QString EngineManager::folder() const
{
    return Paths::engineFolder() + QLatin1Char('/') + tag();
}

QString EngineManager::markerFile() const
{
    return Paths::gameFolder() + QStringLiteral("/.setup-v2-") + tag();
}

QUrl EngineManager::releaseURL(const QString &fileName)
{
    const QUrl url(CodeHost::address() + QStringLiteral("/godotengine/godot/releases/download/") + version + QLatin1Char('/') + fileName,
                   QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw AppError(QStringLiteral("Invalid engine URL."));
    return url;
}

std::optional<QString> EngineManager::executable() const
{
    return findProgram(folder());
}

void EngineManager::setChecksumListTimeout(std::chrono::milliseconds timeout)
{
    g_listTimeout = timeout;
}

void EngineManager::setCpuArchitectureForTesting(const QString &architecture)
{
    g_cpuArchitecture = architecture;
}

QCoro::Task<QString> EngineManager::install(FileDownloader &downloader, LogSink log) const
{
    // A copy: the caller's value need not live as long as this coroutine.
    const EngineManager engine = *this;
    const QString name = engine.archiveName();

    if (const QString cpu = cpuArchitecture(); cpu != QLatin1String("x86_64"))
        throw AppError(QStringLiteral("Godot 3.5.3 has no official build for this processor (%1).").arg(cpu));

    log(QStringLiteral("Reading the official checksum list (SHA512-SUMS.txt)\u2026"));
    const QUrl listUrl = releaseURL(checksumListName);
    const QByteArray list = co_await fetchChecksumList(listUrl);
    const std::optional<QString> expected = expectedChecksum(QString::fromUtf8(list), name);
    if (!expected)
        throw AppError(QStringLiteral("The checksum list has no entry for ") + name + QLatin1Char('.'));

    const Paths::RemoveOnExit scratch{Paths::newTempDir()};
    log(QStringLiteral("Downloading ") + name + QStringLiteral(" from godotengine/godot releases\u2026"));
    // A cancel by the owner, during the transfer or just after it, makes start() throw.
    const QString archive = co_await downloader.start(releaseURL(name), scratch.path);

    log(QStringLiteral("Checking the download against the official SHA-512 checksum\u2026"));
    const QString actual = co_await QtConcurrent::run(&EngineManager::sha512, archive);
    if (actual != *expected)
        throw AppError(QStringLiteral("The engine download did not match its official checksum, so it was discarded."));
    log(QStringLiteral("Checksum OK."));

    Paths::ensure(Paths::engineFolder());
    const QString unpackFolder = Paths::engineFolder() + QLatin1Char('/') + engine.tag() + QStringLiteral(".new-") + Paths::newUuidText();
    try {
        co_await Unzipper::unzip(archive, unpackFolder, log);
    } catch (...) {
        Paths::removeQuietly(unpackFolder);
        throw;
    }

    // Whether the archive keeps the executable bit is not certain; it never fails the install.
    log(QStringLiteral("Marking the engine program as executable. It was just verified against Godot's published checksum."));
    if (const std::optional<QString> program = findProgram(unpackFolder)) {
        QFile file(*program);
        if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
            log(QStringLiteral("Could not mark the engine program as executable (") + file.errorString()
                + QStringLiteral("); starting it may fail."));
    } else {
        log(QStringLiteral("Could not mark the engine program as executable (no program was found in the archive); starting it may fail."));
    }

    Paths::replace(engine.folder(), unpackFolder);

    const std::optional<QString> program = engine.executable();
    if (!program)
        throw AppError(QStringLiteral("The engine was unpacked but its program was not found."));
    co_return *program;
}

QString EngineManager::sha512(const QString &file)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, file);
    const std::unique_ptr<int, void (*)(int *)> closer(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1)
        throw PlatformError(QStringLiteral("SHA-512 is not available."));

    std::vector<unsigned char> block(hashBlock);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, file);
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), length).toHex());
}

std::optional<QString> EngineManager::expectedChecksum(const QString &listText, const QString &archiveName)
{
    std::optional<QString> expected;
    for (const QStringView line : QStringView(listText).split(u'\n')) {
        // Fields are runs of anything but spaces and tabs; a carriage return stays in the last one.
        QList<QStringView> fields;
        qsizetype start = -1;
        for (qsizetype i = 0; i <= line.size(); ++i) {
            const bool separator = i == line.size() || line[i] == u' ' || line[i] == u'\t';
            if (separator && start >= 0) {
                fields.append(line.mid(start, i - start));
                start = -1;
            } else if (!separator && start < 0) {
                start = i;
            }
        }
        if (fields.size() < 2)
            continue;
        QStringView fileName = fields.last();
        while (fileName.startsWith(u'*'))
            fileName = fileName.mid(1);
        while (fileName.endsWith(u'*'))
            fileName.chop(1);
        if (fileName == archiveName)
            expected = fields.first().toString().toLower();
    }
    return expected;
}
