/*
 * Gives tests real files, folders and processes to work on, and finds the processes they left
 * running. The file helpers build on each other: a script is first written as a plain file and
 * then made executable. For processes, a test takes a unique word, names a link to sleep after it,
 * and later looks for that word in /proc to list or kill what still lives. A file that cannot be
 * opened or a failed zip run ends the whole test process through qFatal, so callers have no error
 * to check.
 */
#include "testlib/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

QString scratchDir()
{
    const QString path = QDir::tempPath() + QStringLiteral("/scratch-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

QByteArray zipFolder(const QString &folder, const QString &zipPath, const QString &entry)
{
    QProcess zip;
    zip.setWorkingDirectory(folder);
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), zipPath, entry});
    // waitForFinished() is also false when zip could not be started, so a machine without the tool
    // stops here too. The merged channels put what zip wrote to stderr into the message.
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        qFatal("zip failed for %s: %s", qPrintable(folder), zip.readAll().constData());
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(zipPath));
    return file.readAll();
}

QString writeScript(const QString &path, const QByteArray &body)
{
    writeFile(path, QByteArrayLiteral("#!/bin/sh\n") + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    return path;
}

LockedFolder::LockedFolder(QString path)
{
    // Held by descriptor, so the lock is lifted even after the folder was renamed.
    if (::geteuid() != 0)
        return;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    // The flags just read are written back with one bit added, so the folder keeps its other
    // attributes.
    flags |= FS_IMMUTABLE_FL;
    m_locked = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
}

LockedFolder::~LockedFolder()
{
    int flags = 0;
    // Only a lock this object set is lifted, while the descriptor is closed even when locking
    // failed.
    if (m_locked && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

QString fixturesDir()
{
    return QStringLiteral(LV_SOURCE_DIR "/tests/fixtures");
}

} // namespace TestSupport

namespace TestSupport {

QString uniqueMarker()
{
    return QStringLiteral("lv-marker-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString markedSleep(const QString &folder, const QString &marker)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + marker;
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("sleep")), path);
    return path;
}

QList<qint64> processesWith(const QString &marker)
{
    QList<qint64> found;
    const QByteArray wanted = marker.toLocal8Bit();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // A process may end between the listing and this open; it is then simply left out.
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with NUL bytes.
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (std::none_of(arguments.begin(), arguments.end(),
                         [&wanted](const QByteArray &argument) { return argument.contains(wanted); }))
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name stands in parentheses and may hold spaces or a ')' itself, so the last ')' ends
        // it. In "42 (a) b) S 1" that is index 8, and the state S is at index 10.
        const qsizetype nameEnd = text.lastIndexOf(')');
        // Text too short to hold a state counts as X, dead, and is not reported.
        const char state = nameEnd >= 0 && nameEnd + 2 < text.size() ? text[nameEnd + 2] : 'X';
        if (state != 'Z' && state != 'X')
            found.append(pid);
    }
    return found;
}

void killProcessesWith(const QString &marker)
{
    for (const qint64 pid : processesWith(marker))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace TestSupport
