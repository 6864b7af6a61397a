/*
 * Finds, downloads, verifies and installs the engine build that fits the project, with or without
 * C#. An install fetches the checksum list first, then the archive, compares SHA-512 sums, unpacks
 * beside the final folder and swaps the result in, so a failure before the swap leaves an
 * installed engine as it was. Whether an engine is installed is decided by searching its folder
 * for the program, not by a record. The hashing library is shared between threads behind a lock
 * and loaded on demand.
 */
#include "install/EngineManager.h"

#include "install/CodeHost.h"
#include "install/DownloadProgress.h"
#include "install/FileDownloader.h"
#include "install/InstallTexts.h"
#include "install/NetworkSession.h"
#include "install/ReplyGuard.h"
#include "support/AppError.h"
#include "support/Background.h"
#include "support/GodotEngine.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/ScratchNames.h"
#include "support/UniqueFd.h"
#include "support/Unzipper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSysInfo>

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <algorithm>
#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Bytes asked for per read while hashing; a cancel is noticed between blocks, so a larger block
// makes it slower to take effect.
constexpr qsizetype hashBlock = 4 * 1024 * 1024;

// libcrypto is loaded when the first hash is taken, not with the program: it is
// among the largest libraries the launcher uses, and its start does not need it.
// It is let go when the flow that needed it ends (releaseCrypto()); a hash still
// running keeps its own hold until it is done.
struct Crypto
{
    // The types come from the OpenSSL headers through decltype, which does not link the library;
    // the addresses are filled in by load().
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha512) sha512 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;
    // Empty when every function was found. Otherwise some pointers may be null, so callers must
    // check this before calling through them.
    QString problem;
    void *handle = nullptr;

    Crypto() = default;
    Crypto(const Crypto &) = delete;
    Crypto &operator=(const Crypto &) = delete;
    ~Crypto()
    {
        // Runs when the last shared_ptr goes, so the function pointers stay valid for whoever
        // still holds one.
        if (handle)
            ::dlclose(handle);
    }

    static std::shared_ptr<const Crypto> library()
    {
        std::lock_guard guard(lock());
        std::shared_ptr<const Crypto> &held = current();
        // A failed load is held as well: later calls get the same problem without another try,
        // until release() drops it.
        if (!held)
            held = load();
        return held;
    }

    static void release()
    {
        // Declared before the guard, so it is destroyed after the lock is released: a dlclose()
        // that happens here does not keep other threads waiting.
        std::shared_ptr<const Crypto> dropped;
        std::lock_guard guard(lock());
        dropped = std::exchange(current(), nullptr);
    }

private:
    static std::mutex &lock()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::shared_ptr<const Crypto> &current()
    {
        static std::shared_ptr<const Crypto> held;
        return held;
    }

    static std::shared_ptr<const Crypto> load()
    {
        auto crypto = std::make_shared<Crypto>();
        // The major version of the headers picks the file, for example libcrypto.so.3 for OpenSSL
        // 3, so the function types match the library loaded.
        void *handle = ::dlopen("libcrypto.so." QT_STRINGIFY(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        crypto->handle = handle;
        const auto find = [handle](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            return function != nullptr;
        };
        // Evaluation stops at the first failure, so dlerror() below describes that one, and
        // dlsym() is not called with a null handle.
        if (!handle || !find(crypto->newContext, "EVP_MD_CTX_new") || !find(crypto->freeContext, "EVP_MD_CTX_free")
            || !find(crypto->sha512, "EVP_sha512") || !find(crypto->init, "EVP_DigestInit_ex")
            || !find(crypto->update, "EVP_DigestUpdate") || !find(crypto->finish, "EVP_DigestFinal_ex")) {
            const char *error = ::dlerror();
            crypto->problem = error ? QString::fromLocal8Bit(error) : QStringLiteral("libcrypto lacks the EVP functions");
        }
        return crypto;
    }
};

// A regular file itself, not a symbolic link: unzip creates links that point anywhere,
// and the install changes the program's permissions.
bool isRegularFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink();
}

QStringList sortedEntries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    // Plain code-unit order, the same in every locale, so the program chosen among several matches
    // does not depend on the file system's listing order.
    std::sort(names.begin(), names.end());
    return names;
}

// The folder's entries, then those of its sub-folders, each in ascending order; nothing deeper.
std::optional<QString> findProgram(const QString &folder)
{
    const QFileInfo top(folder);
    // A missing folder simply means no engine is installed; it is not an error.
    if (!top.isDir())
        return std::nullopt;
    const QStringList names = sortedEntries(folder);
    QStringList subfolders;
    for (const QString &name : names) {
        const QFileInfo info(folder + QLatin1Char('/') + name);
        // The name is lowered before the comparison, so programNamePart itself has to be lower
        // case to match.
        if (isRegularFile(info) && name.toLower().contains(GodotEngine::programNamePart))
            return info.filePath();
        // Linked folders are left out, which keeps the search inside the engine's own tree.
        if (info.isDir() && !info.isSymLink())
            subfolders.append(info.filePath());
    }
    // Reached only when the top level held no match, so a program there wins over one in a
    // sub-folder.
    for (const QString &sub : std::as_const(subfolders)) {
        for (const QString &name : sortedEntries(sub)) {
            const QFileInfo info(sub + QLatin1Char('/') + name);
            if (isRegularFile(info) && name.toLower().contains(GodotEngine::programNamePart))
                return info.filePath();
        }
    }
    return std::nullopt;
}

// Reads the list as it arrives, within the size cap and the inactivity rule of downloads.
QCoro::Task<QByteArray> fetchChecksumList(NetworkSession &session, QUrl url, std::chrono::milliseconds timeout, CancelToken cancel)
{
    cancel.throwIfCancelled();
    // The deleter also runs when a check throws. deleteLater() leaves the deletion to the event
    // loop, so the reply is not destroyed while one of its own signals may still be running.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(session.get(url), [](QNetworkReply *r) { r->deleteLater(); });
    // Shared with the callback below, so the buffer lives as long as either this coroutine or the
    // callback holds it.
    const auto body = std::make_shared<QByteArray>();
    const auto keep = [body](const QByteArray &piece) {
        body->append(piece);
        return QString();
    };
    auto *guard = new ReplyGuard(*reply, {timeout, EngineManager::checksumListSizeLimit, 256 * 1024}, keep, cancel);
    co_await guard->finished();
    guard->check({
        .statusFailure = [](int status) { return InstallTexts::checksumListStatus(status); },
        .tooLarge =
            [](qint64, bool) {
                return InstallTexts::checksumListTooLarge(DownloadProgress::sizeText(EngineManager::checksumListSizeLimit, 0));
            },
        .brokenOff = {},
        .looksCutOff = {},
    });
    co_return *body;
}

// Gives the downloader back the size limit its owner chose.
struct SizeLimitScope
{
    SizeLimitScope(FileDownloader &d, qint64 limit)
        : downloader(d)
        , previous(d.sizeLimit())
    {
        // The old limit was read in the initialiser list, before this overwrites it.
        downloader.setSizeLimit(limit);
    }
    SizeLimitScope(const SizeLimitScope &) = delete;
    SizeLimitScope &operator=(const SizeLimitScope &) = delete;
    // Runs on an exception or a cancel too; the downloader must outlive this scope.
    ~SizeLimitScope() { downloader.setSizeLimit(previous); }

    FileDownloader &downloader;
    const qint64 previous;
};

} // namespace

QString EngineManager::tag() const
{
    // The engine folder and the setup marker both carry this tag, so the C# and plain builds are
    // installed and set up independently of each other.
    return m_usesCSharp ? GodotEngine::releaseTag + GodotEngine::csharpTagSuffix : GodotEngine::releaseTag;
}

QString EngineManager::archiveName() const
{
    return m_usesCSharp ? GodotEngine::csharpArchiveName : GodotEngine::plainArchiveName;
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
    const QUrl url = CodeHost::url(GodotEngine::releasePath + fileName);
    // CodeHost::url() gives an empty URL for an unusable address; stopping here keeps it from
    // reaching the network code.
    if (!url.isValid() || url.isRelative())
        throw AppError(InstallTexts::invalidEngineUrl());
    return url;
}

std::optional<QString> EngineManager::executable() const
{
    return findProgram(folder());
}

QCoro::Task<QString> EngineManager::install(NetworkSession &session, FileDownloader &downloader, LogSink sink, CancelToken cancel) const
{
    // A copy: the caller's value need not live as long as this coroutine.
    const EngineManager engine = *this;
    const QString name = engine.archiveName();
    cancel.throwIfCancelled();

    // The option overrides the detected processor. The check comes before any request, so an
    // unsupported machine downloads nothing.
    const QString cpu = engine.m_options.cpuArchitecture.isEmpty() ? QSysInfo::currentCpuArchitecture() : engine.m_options.cpuArchitecture;
    if (cpu != GodotEngine::cpuArchitecture)
        throw AppError(InstallTexts::noBuildForProcessor(GodotEngine::version, cpu));

    sink(InstallTexts::readingChecksumList(GodotEngine::checksumListName));
    const QUrl listUrl = releaseURL(GodotEngine::checksumListName);
    const std::chrono::milliseconds listTimeout = engine.m_options.checksumListTimeout;
    const QByteArray list = co_await fetchChecksumList(session, listUrl, listTimeout, cancel);
    // Looked up before the archive is fetched, so a list without this name costs no large
    // download.
    const std::optional<QString> expected = expectedChecksum(QString::fromUtf8(list), name);
    if (!expected)
        throw AppError(InstallTexts::noChecksumEntry(name));

    // Holds the downloaded archive and is removed on every way out of this coroutine, whether it
    // returns or throws.
    const Paths::RemoveOnExit scratch{Paths::newTempDir()};
    sink(InstallTexts::downloadingEngine(name, GodotEngine::releaseRepository));
    QString archive;
    {
        // The inner block ends the raised limit as soon as the transfer is over.
        const SizeLimitScope limit(downloader, engineSizeLimit);
        // A cancel, during the transfer or just after it, makes start() throw.
        archive = co_await downloader.start(releaseURL(name), scratch.path, cancel);
    }

    sink(InstallTexts::checkingChecksum());
    // Only pointers into this frame are captured: the g++ 12 note in Background.h.
    const QString *file = &archive;
    const CancelToken *token = &cancel;
    const QString actual = co_await Background::run([file, token] { return EngineManager::sha512(*file, *token); });
    // Both sides are lower-case hex: toHex() writes it that way and expectedChecksum() lowers the
    // list's text.
    if (actual != *expected)
        throw AppError(InstallTexts::checksumMismatch());
    cancel.throwIfCancelled();
    sink(InstallTexts::checksumOk());

    Paths::ensure(Paths::engineFolder());
    // Not inside scratch, so nothing removes it automatically: each failure up to the swap has to
    // clean it up itself.
    const QString unpackFolder = ScratchNames::staged(engine.folder());
    try {
        co_await Unzipper::unzip(archive, unpackFolder, sink, cancel);
        cancel.throwIfCancelled();
    } catch (...) {
        Paths::removeQuietly(unpackFolder);
        throw;
    }

    // Whether the archive keeps the executable bit is not certain; it never fails the install.
    sink(InstallTexts::markingExecutable());
    if (const std::optional<QString> program = findProgram(unpackFolder)) {
        QFile file(*program);
        // Adds the owner's execute bit and keeps the other permissions. A refusal is only logged,
        // since the bit may be set already.
        if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
            sink(InstallTexts::cannotMarkExecutable(file.errorString()));
    } else {
        sink(InstallTexts::noProgramToMark());
    }

    // The last point where a cancel is honoured; once the swap begins, it runs to its end.
    if (cancel.isCancelled()) {
        Paths::removeQuietly(unpackFolder);
        throw CancelledError();
    }
    // Off the main thread: the swap waits for the new tree to reach the disk.
    const QString engineFolder = engine.folder();
    const QString *target = &engineFolder;
    const QString *replacement = &unpackFolder;
    co_await Background::run([target, replacement] { Paths::replace(*target, *replacement); });

    // Searched again because the path found before the swap pointed into the unpack folder. An
    // archive without a program, only logged above, becomes an error here.
    const std::optional<QString> program = engine.executable();
    if (!program)
        throw AppError(InstallTexts::engineProgramNotFound());
    co_return *program;
}

void EngineManager::releaseCrypto()
{
    // A later sha512() loads the library again.
    Crypto::release();
}

QString EngineManager::sha512(const QString &file, const CancelToken &cancel)
{
    // Blocks on disk reads, so install() calls it on a background thread. The token is checked
    // before the file is opened and after each block read.
    cancel.throwIfCancelled();
    const QByteArray path = QFile::encodeName(file);
    const UniqueFd opened(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (!opened.isOpen())
        throw PlatformError::fromErrno(errno, file);
    const int fd = opened.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // Must be declared before the context: locals are destroyed in reverse order, so freeContext
    // runs while the library is still loaded.
    const std::shared_ptr<const Crypto> held = Crypto::library();
    const Crypto &crypto = *held;
    if (!crypto.problem.isEmpty())
        throw PlatformError(InstallTexts::sha512Unavailable(crypto.problem));
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> context(crypto.newContext(), crypto.freeContext);
    if (!context || crypto.init(context.get(), crypto.sha512(), nullptr) != 1)
        throw PlatformError(InstallTexts::sha512Unavailable());

    std::vector<unsigned char> block(hashBlock);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by reading
            // again.
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, file);
        }
        if (n == 0)
            break;
        cancel.throwIfCancelled();
        // Only the n bytes just read are hashed: a read may return less than a full block, and the
        // rest of the buffer is left over from earlier.
        crypto.update(context.get(), block.data(), static_cast<size_t>(n));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto.finish(context.get(), digest, &length);
    // SHA-512 yields 64 bytes, so the text has 128 hex digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), length).toHex());
}

std::optional<QString> EngineManager::expectedChecksum(const QString &listText, const QString &archiveName)
{
    // Traced on "AB12 *engine.zip" ending in a carriage return: the line end and outer blanks go,
    // the split falls at index 4, the star is dropped, and the name engine.zip gives the sum
    // "ab12".
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    std::optional<QString> expected;
    // The pieces are views into listText, so nothing is copied until a name matches. A last line
    // without a line feed is read like the others.
    for (QStringView line : QStringView(listText).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        while (!line.isEmpty() && isBlank(line.front()))
            line = line.mid(1);
        while (!line.isEmpty() && isBlank(line.back()))
            line.chop(1);
        // The checksum, blanks, then the name: everything up to the line end, so a
        // name with a folder or anything else before it is another file's line.
        qsizetype split = 0;
        while (split < line.size() && !isBlank(line[split]))
            ++split;
        const QStringView checksum = line.left(split);
        QStringView fileName = line.mid(split);
        while (!fileName.isEmpty() && isBlank(fileName.front()))
            fileName = fileName.mid(1);
        // Skips empty lines, including the one after a final line feed, and lines with a sum but
        // no name.
        if (checksum.isEmpty() || fileName.isEmpty())
            continue;
        // sha512sum puts a star before the name of a file read in binary mode; it is not part of
        // the name.
        while (fileName.startsWith(u'*'))
            fileName = fileName.mid(1);
        while (fileName.endsWith(u'*'))
            fileName.chop(1);
        if (fileName != archiveName)
            continue;
        // Lowered before the comparison, so two entries that differ only in letter case count as
        // the same sum. The loop goes on after a match precisely to find a contradicting one.
        const QString sum = checksum.toString().toLower();
        // sha512sum -c would fail one of the two lines, whichever file came.
        if (expected && *expected != sum)
            throw AppError(InstallTexts::twoChecksums(archiveName));
        expected = sum;
    }
    // Null when no line names the archive; install() turns that into its own error.
    return expected;
}
