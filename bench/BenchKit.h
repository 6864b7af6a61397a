#pragma once

// Shared pieces of the benchmarks: timing and generated trees.

#include "testlib/ProcStatus.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

namespace BenchKit {

inline double seconds(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A plain write, without Qt's buffering: the trees hold tens of thousands of files.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", native.constData());
        std::exit(1);
    }
    ::close(fd);
}

// A Godot project with folders x perFolder PNG assets, each with its sidecar
// and its imported target under .import, so nothing is left to import.
inline void writeImportedProject(const QString &project, int folders, int perFolder)
{
    QDir().mkpath(project + QStringLiteral("/.import"));
    writeFile(project + QStringLiteral("/project.godot"),
              "; Engine configuration file.\n\nconfig_version=4\n\n[application]\n\nconfig/name=\"Bench Game\"\n"
              "run/main_scene=\"res://Main.tscn\"\n");
    writeFile(project + QStringLiteral("/Main.tscn"), "[gd_scene format=2]\n");
    const QByteArray png("\x89PNG\r\n\x1a\n bench sprite", 22);
    for (int f = 0; f < folders; ++f) {
        const QString folderName = QStringLiteral("assets/set%1").arg(f, 3, 10, QLatin1Char('0'));
        QDir().mkpath(project + QLatin1Char('/') + folderName);
        for (int i = 0; i < perFolder; ++i) {
            const QString name = QStringLiteral("sprite%1.png").arg(i);
            const QString target = QStringLiteral(".import/set%1-%2.stex").arg(f).arg(name);
            const QString asset = project + QLatin1Char('/') + folderName + QLatin1Char('/') + name;
            writeFile(asset, png);
            writeFile(asset + QStringLiteral(".import"),
                      "[remap]\n\nimporter=\"texture\"\ntype=\"StreamTexture\"\npath=\"res://" + target.toUtf8()
                          + "\"\n\n[deps]\n\nsource_file=\"res://" + folderName.toUtf8() + "/" + name.toUtf8() + "\"\n");
            writeFile(project + QLatin1Char('/') + target, "GDST");
        }
    }
}

// A home of the benchmark's own below home: the data folder, the settings and
// the scratch folders; before the application object, which reads them.
inline void useOwnHome(const QByteArray &home)
{
    for (const char *name : {"data", "config", "tmp"})
        QDir().mkpath(QFile::decodeName(home + "/" + name));
    setenv("XDG_DATA_HOME", home + "/data", 1);
    setenv("XDG_CONFIG_HOME", home + "/config", 1);
    setenv("TMPDIR", home + "/tmp", 1);
}

using TestSupport::statusKb;

// Linux resets the peak resident size (VmHWM) to the current one when 5 is written here.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the event loop until condition holds or deadlineMs pass; whether it holds.
inline bool spinUntil(const std::function<bool()> &condition, int deadlineMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // the condition may turn true without another event to wake us
    wake.start(50);
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// tools/mirror.py serving project (a folder) and Debian's headless engine on
// 127.0.0.1; points the launcher at it. Whether it got ready.
inline bool startMirror(QProcess &mirror, const QString &project)
{
    mirror.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mirror.start(QStringLiteral("python3"),
                 {QStringLiteral(LV_SOURCE_DIR "/tools/mirror.py"), QStringLiteral("--project"), project,
                  QStringLiteral("--engine"), QStringLiteral("/usr/bin/godot3-server"), QStringLiteral("--port"),
                  QStringLiteral("0"), QStringLiteral("--quiet")});
    QByteArray output;
    spinUntil([&] {
        output += mirror.readAllStandardOutput();
        return output.contains('\n') || mirror.state() == QProcess::NotRunning;
    }, 300000);
    const QByteArray prefix = "Mirror ready at ";
    if (!output.contains(prefix)) {
        std::fprintf(stderr, "the mirror did not start: %s\n", output.constData());
        return false;
    }
    qputenv("LANTERNVALE_CODE_HOST", output.mid(output.indexOf(prefix) + prefix.size()).split('\n').first().trimmed());
    return true;
}

inline void stopMirror(QProcess &mirror)
{
    mirror.terminate(); // SIGTERM: the mirror removes its work folder
    if (!mirror.waitForFinished(15000)) {
        mirror.kill();
        mirror.waitForFinished(5000);
    }
}

} // namespace BenchKit
