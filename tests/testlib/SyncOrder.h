#pragma once

// The order of flushes and renames on a real run, as tests/testlib/SyncOrderShim.c
// records it: a test runs one of its binary's hidden (DISABLED_) tests in a
// process of its own with the shim preloaded, then reads the log.

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <optional>

namespace SyncOrder {

struct Event
{
    qint64 pid = 0;
    QString what; // write, fsync, syncfs, rename
    QString path;
    QString to;   // renames only
};

inline QList<Event> read(const QString &log, qint64 onlyPid = 0)
{
    QList<Event> events;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() < 3)
            continue;
        Event event{parts[0].toLongLong(), QString::fromLatin1(parts[1]), QString::fromLocal8Bit(parts[2]),
                    parts.size() > 3 ? QString::fromLocal8Bit(parts[3]) : QString()};
        if (onlyPid == 0 || event.pid == onlyPid)
            events.append(event);
    }
    return events;
}

inline QString describe(const QList<Event> &events, const QString &about)
{
    QString text;
    for (const Event &event : events) {
        if (event.path.contains(about) || event.to.contains(about) || about.startsWith(event.path))
            text += QStringLiteral("  %1 %2 %3\n").arg(event.what, event.path, event.to);
    }
    return text.isEmpty() ? QStringLiteral("  (nothing)\n") : text;
}

// Why file, as the kernel names it, is not known to be on the disk with its
// name after the events; nothing when it is: after it was last written or
// renamed into place, its data was flushed (before the rename, or after the
// write), and after that its folder was.
inline std::optional<QString> notDurable(const QList<Event> &events, const QString &file)
{
    const QString folder = QFileInfo(file).path();
    qsizetype last = -1;
    bool renamed = false;
    QString renamedFrom;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const Event &event = events[i];
        if (event.what == u"write" && event.path == file) {
            last = i;
            renamed = false;
        } else if (event.what == u"rename" && event.to == file) {
            last = i;
            renamed = true;
            renamedFrom = event.path;
        }
    }
    if (last < 0)
        return QStringLiteral("never written");
    qsizetype flushed = -1;
    if (renamed) {
        for (qsizetype i = last - 1; i >= 0 && flushed < 0; --i) {
            if (events[i].what == u"fsync" && events[i].path == renamedFrom)
                flushed = last;
        }
    } else {
        for (qsizetype i = last + 1; i < events.size() && flushed < 0; ++i) {
            if (events[i].what == u"fsync" && events[i].path == file)
                flushed = i;
        }
    }
    if (flushed < 0)
        return QStringLiteral("its data was never flushed");
    for (qsizetype i = flushed + 1; i < events.size(); ++i) {
        if ((events[i].what == u"fsync" || events[i].what == u"syncfs") && events[i].path == folder)
            return std::nullopt;
    }
    return QStringLiteral("its folder was not flushed after it");
}

struct Run
{
    QString log;
    qint64 pid = 0;
    int exitCode = -1;
    QString output;
};

// Runs this binary's hidden test filter with the shim preloaded and environment added.
inline Run runHidden(const QString &filter, const QProcessEnvironment &extra, int deadlineMs = 180000)
{
    Run run;
    run.log = TestSupport::scratchDir() + QStringLiteral("/sync.log");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(LV_SYNC_SHIM));
    environment.insert(QStringLiteral("LV_SYNC_LOG"), run.log);
    // A sanitizer build's runtime would refuse a plain library loaded before it.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForStarted())
        return run;
    run.pid = child.processId();
    if (!child.waitForFinished(deadlineMs)) {
        child.kill();
        child.waitForFinished();
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    return run;
}

} // namespace SyncOrder
