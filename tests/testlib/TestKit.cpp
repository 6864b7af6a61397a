/*
 * Provides the files, processes and mounts that tests work on. The file helpers end the test
 * process through qFatal when a file cannot be opened or zip fails, while Ext4Image returns false
 * and keeps the reason in m_why. An Ext4Image is used in order: mount() first, since cutPower()
 * and remount() work on the folder and image path it stores. Processes are tracked by a marker:
 * markedSleep() puts it in a program's name, processesWith() looks for it in /proc, and
 * killProcessesWith() signals what that finds.
 */
#include "testlib/TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

// The random UUID keeps calls apart, also within one process. Nothing here removes the folder: it
// goes with the test home that main() deletes at the end.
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
    // Entry names in the archive become relative to folder this way. zipPath has to be absolute:
    // zip would resolve a relative one against folder, but the QFile below resolves it against the
    // test's own directory.
    zip.setWorkingDirectory(folder);
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), zipPath, entry});
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        qFatal("zip failed for %s: %s", qPrintable(folder), zip.readAll().constData());
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(zipPath));
    return file.readAll();
}

QByteArray fakeImportShell()
{
    // The script around these lines has to set project. Pruning dot names keeps find out of
    // .import itself. For art/a.png it writes art/a.png.import and .import/a.png.stex; the folder
    // is not part of the second name, so PNGs of the same name share it.
    return QByteArrayLiteral(R"SH(mkdir -p "$project/.import"
find "$project" -name '.*' -prune -o -type f -name '*.png' -print | while IFS= read -r f; do
  n=${f##*/}
  printf '[remap]\npath="res://.import/%s.stex"\n' "$n" > "$f.import"
  echo stex > "$project/.import/$n.stex"
done
)SH");
}

QString writeScript(const QString &path, const QByteArray &body)
{
    // The interpreter line is added here, so body starts with its first command.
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
    // The current flags are read first because FS_IOC_SETFLAGS replaces the whole set; the
    // folder's other flags have to be written back with the new one.
    if (m_fd < 0 || ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) != 0)
        return;
    flags |= FS_IMMUTABLE_FL;
    m_locked = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
}

LockedFolder::~LockedFolder()
{
    // Has to come before the close, as the flag is cleared through the same descriptor. Left set,
    // it would keep the folder from being deleted with the test home.
    int flags = 0;
    if (m_locked && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

Ext4Image::~Ext4Image()
{
    unmount();
}

bool Ext4Image::mount(const QString &on)
{
    if (::geteuid() != 0)
        return fail(QStringLiteral("needs root to mount an ext4 image"));
    // Being static, this runs once per process and later images reuse the result. The new
    // namespace starts as a copy whose mounts may still be shared with the old one; making them
    // private, recursively from the root, keeps the test's mounts from spreading there.
    static const bool privateMounts = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateMounts)
        return fail(QStringLiteral("no mount namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno)));
    m_image = scratchDir() + QStringLiteral("/data.ext4");
    m_on = on;
    QDir().mkpath(on);
    QFile image(m_image);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(256 * 1024 * 1024))
        return fail(QStringLiteral("cannot make the image: ") + image.errorString());
    image.close();
    // mkfs.ext4 needs -F to format a plain file without asking. attach() runs only after it
    // succeeded, so m_why keeps the first failure.
    return run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), m_image}) && attach();
}

bool Ext4Image::cutPower(bool beforeCommit)
{
    return run(QStringLiteral(LV_POWER_CUT), beforeCommit ? QStringList{QStringLiteral("--before-commit"), m_on} : QStringList{m_on});
}

bool Ext4Image::remount()
{
    const QByteArray on = QFile::encodeName(m_on);
    // Retries only while the folder is busy. Any other error, such as EINVAL when nothing is
    // mounted there, ends the wait as well and leads on to attach(). The flags are 0 because a
    // lazy unmount would return while the file system is still in use.
    const bool unmounted = waitFor([&] { return ::umount2(on.constData(), 0) == 0 || errno != EBUSY; }, std::chrono::seconds(60));
    m_mounted = false;
    if (!unmounted) {
        // Who holds it, for the failure message.
        QStringList holders;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QStringList links{QStringLiteral("/proc/%1/cwd").arg(pid)};
            // QDir::System is needed to list descriptors whose links lead to no ordinary file,
            // such as sockets and pipes.
            for (const QString &fd : QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System))
                links.append(QStringLiteral("/proc/%1/fd/").arg(pid) + fd);
            for (const QString &link : std::as_const(links))
                if (QFile::symLinkTarget(link).startsWith(m_on))
                    holders.append(link + QStringLiteral(" -> ") + QFile::symLinkTarget(link));
        }
        return fail(QStringLiteral("still busy: ") + m_on + u' ' + holders.join(u' '));
    }
    return attach();
}

void Ext4Image::unmount()
{
    // MNT_DETACH takes the mount out of the tree at once even with files open, so the destructor
    // never waits, unlike remount().
    if (m_mounted)
        ::umount2(QFile::encodeName(m_on).constData(), MNT_DETACH);
    m_mounted = false;
}

bool Ext4Image::attach()
{
    m_mounted = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), m_image, m_on});
    return m_mounted;
}

bool Ext4Image::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    // Both texts are needed: a program that ran explains itself in its output, one that never
    // started only in errorString().
    return fail(program + u' ' + arguments.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll())
                + process.errorString());
}

// Returns false every time, so a caller can store the reason and give up in one statement.
bool Ext4Image::fail(const QString &why)
{
    m_why = why;
    return false;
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

QList<qint64> processIds()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips the entries of /proc that are no process, such as "sys" or "self".
        if (number)
            pids.append(pid);
    }
    return pids;
}

QList<qint64> processesWith(const QString &marker)
{
    QList<qint64> found;
    // The marker must not be empty, since every argument contains the empty string and
    // killProcessesWith() would then signal every process it may.
    const QByteArray wanted = marker.toLocal8Bit();
    for (const qint64 pid : processIds()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (std::none_of(arguments.begin(), arguments.end(),
                         [&wanted](const QByteArray &argument) { return argument.contains(wanted); }))
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The name stands in parentheses and may hold some itself, so the last one counts. In "42
        // (a) b) S 1" it is at index 8, and the state S at 10. A process that went meanwhile can
        // leave the text empty, which counts as X, dead.
        const qsizetype nameEnd = text.lastIndexOf(')');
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
