#include "SingleInstance.h"

#include "AppTexts.h"
#include "support/FileLock.h"
#include "support/Paths.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 magic = 0x4c565032; // "LVP2": the command line, then the activation
constexpr quint32 magicWithoutActivation = 0x4c565031; // "LVP1", from a launcher of before
constexpr int ioTimeoutMs = 2000;
// sockaddr_un holds 108 bytes including the terminator.
constexpr qsizetype maxSocketPath = 100;

// Without a usable XDG_RUNTIME_DIR the socket goes into a folder of this user's
// own, open to nobody else: in the cache folder, where no other user can make it
// first; only when that path is too long for a socket, in the temporary folder.
const QString privatePrefix = QStringLiteral("lanternvale-platformer-");

QString privateFolder(const QString &temp)
{
    return temp + QLatin1Char('/') + privatePrefix + QString::number(::geteuid());
}

QString cacheFolder()
{
    const QString named = QDir::cleanPath(qEnvironmentVariable("XDG_CACHE_HOME"));
    if (named.startsWith(QLatin1Char('/')))
        return named;
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.cache"));
}

QString cachePrivateFolder()
{
    return cacheFolder() + QLatin1Char('/') + privatePrefix + QStringLiteral("sockets");
}

bool runtimeFolderUsable(const QString &folder)
{
    return folder.startsWith(QLatin1Char('/')) && Paths::isWritableFolder(folder);
}

// Makes the private folder, or checks the one there: a real folder, ours, closed to others.
QString preparePrivate(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    // The cache folder itself may not be there yet; it is the user's own.
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat info{};
    if (::lstat(native.constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return AppTexts::notPrivateFolder(folder);
    return {};
}

} // namespace

SingleInstance::Activation SingleInstance::Activation::fromEnvironment()
{
    return {qEnvironmentVariable("DESKTOP_STARTUP_ID"), qEnvironmentVariable("XDG_ACTIVATION_TOKEN")};
}

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent)
    , m_path(socketPath(dataFolder))
{
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file before the lock goes
    m_lock.reset();
}

QString SingleInstance::socketPath(const QString &dataFolder)
{
    const QByteArray key = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath()).toUtf8();
    const QString name = QStringLiteral("lanternvale-platformer-%1.socket")
                             .arg(QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16)));
    // Only an existing runtime folder is used.
    const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (runtimeFolderUsable(runtime) && runtime.size() + name.size() + 1 <= maxSocketPath)
        return runtime + QLatin1Char('/') + name;
    // In a folder of its own the hash alone names the socket, to keep the path short.
    const QString shortName = name.mid(privatePrefix.size());
    for (const QString &folder : {cachePrivateFolder(), privateFolder(Paths::tempFolder())}) {
        if (folder.size() + shortName.size() + 1 <= maxSocketPath)
            return folder + QLatin1Char('/') + shortName;
    }
    return privateFolder(QStringLiteral("/tmp")) + QLatin1Char('/') + shortName;
}

std::optional<QString> SingleInstance::socketNote(const QString &dataFolder)
{
    const QString path = socketPath(dataFolder);
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).fileName().startsWith(privatePrefix))
        return std::nullopt;
    const QString runtime = QDir::cleanPath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    const QString why = runtimeFolderUsable(runtime)
        ? QStringLiteral("the runtime folder's path (XDG_RUNTIME_DIR) is too long for a socket")
        : QStringLiteral("no runtime folder (XDG_RUNTIME_DIR) can be used");
    const QString where = folder.startsWith(cacheFolder() + QLatin1Char('/'))
        ? AppTexts::inPrivateFolder(folder)
        : AppTexts::inPrivateFolderAsCacheTooLong(folder);
    return AppTexts::socketNote(QFileInfo(path).fileName(), where, why);
}

SingleInstance::Role SingleInstance::start(const QStringList &arguments, const Activation &activation,
                                           std::chrono::milliseconds patience)
{
    const QString folder = QFileInfo(m_path).path();
    if (QFileInfo(folder).fileName().startsWith(privatePrefix)) {
        m_problem = preparePrivate(folder);
        if (!m_problem.isEmpty())
            return Role::Alone;
    }
    // Close-on-exec: an engine started by this launcher must not keep the lock alive.
    m_lock = std::make_unique<FileLock>(m_path + QStringLiteral(".lock"), 0600);
    if (!m_lock->isOpen()) {
        m_problem = QString::fromLocal8Bit(std::strerror(m_lock->error()));
        m_lock.reset();
        return Role::Alone;
    }

    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock->tryLock()) {
            // Whoever held the lock before is gone; so is any use of its socket file.
            QLocalServer::removeServer(m_path);
            m_server = new QLocalServer(this);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!m_server->listen(m_path)) {
                m_problem = m_server->errorString();
                return Role::Alone;
            }
            connect(m_server, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket *socket = m_server->nextPendingConnection())
                    serve(socket);
            });
            return Role::Primary;
        }
        if (m_lock->error() != EWOULDBLOCK && m_lock->error() != EINTR) {
            m_problem = QString::fromLocal8Bit(std::strerror(m_lock->error()));
            m_lock.reset();
            return Role::Alone;
        }
        // The holder may still be on its way to listening.
        if (forward(arguments, activation)) {
            m_lock.reset();
            return Role::Forwarded;
        }
        if (deadline.hasExpired()) {
            m_problem = QStringLiteral("The running launcher did not answer.");
            m_lock.reset();
            return Role::Alone;
        }
        QThread::msleep(20);
    }
}

bool SingleInstance::forward(const QStringList &arguments, const Activation &activation)
{
    // A launcher of before drops the newer message unanswered; it still takes the
    // command line alone.
    for (const bool withActivation : {true, false}) {
        QLocalSocket socket;
        socket.connectToServer(m_path);
        if (!socket.waitForConnected(ioTimeoutMs))
            return false;
        QDataStream out(&socket);
        out.setVersion(QDataStream::Qt_6_0);
        if (withActivation)
            out << magic << arguments << activation.startupId << activation.token;
        else
            out << magicWithoutActivation << arguments;
        if (!socket.waitForBytesWritten(ioTimeoutMs) && socket.bytesToWrite() > 0)
            return false;
        // The answer says the running launcher took it; only then may this start go.
        while (socket.bytesAvailable() < 1) {
            if (!socket.waitForReadyRead(ioTimeoutMs))
                break;
        }
        if (socket.bytesAvailable() > 0)
            return socket.read(1) == "1";
        if (socket.state() == QLocalSocket::ConnectedState)
            return false; // no answer in time
    }
    return false;
}

void SingleInstance::serve(QLocalSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never finishes its message is dropped.
    QTimer::singleShot(ioTimeoutMs * 2, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        QDataStream in(socket);
        in.setVersion(QDataStream::Qt_6_0);
        in.startTransaction();
        quint32 header = 0;
        QStringList arguments;
        Activation activation;
        in >> header;
        if (in.status() == QDataStream::Ok && header != magic && header != magicWithoutActivation) {
            socket->abort(); // not one of ours
            return;
        }
        in >> arguments;
        if (header == magic)
            in >> activation.startupId >> activation.token;
        if (!in.commitTransaction())
            return; // more to come
        socket->write("1");
        socket->flush();
        socket->disconnectFromServer();
        Q_EMIT received(arguments, activation);
    });
}
