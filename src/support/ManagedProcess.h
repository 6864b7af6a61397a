#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>

class QProcess;

// Runs one program once (single use): stdout and stderr merged in the order the
// child writes them, stdin, environment and working folder inherited, every
// output line handed to the sink as it arrives. Lives on the GUI thread.
class ManagedProcess : public QObject
{
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString &line)>;

    explicit ManagedProcess(QObject *parent = nullptr);
    ~ManagedProcess() override;

    // The exit code, or the signal number when the child was killed (15 after
    // terminate()). Throws PlatformError with the platform's text when the
    // program cannot be started; the sink is never called then. All output,
    // including a last line without a line feed, is delivered before it returns.
    QCoro::Task<int> run(QString executable, QStringList arguments, LineSink onLine);

    // Asks a running child to end (SIGTERM); does nothing otherwise. Safe from any thread.
    void terminate();

    [[nodiscard]] bool isRunning() const;

private:
    QProcess *m_process = nullptr;
};
