#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class FileLock;
class QLocalServer;
class QLocalSocket;

// One launcher per data folder. The first start holds a lock beside a local socket
// and listens on it; a later start hands its command line over that socket and goes.
// The kernel drops the lock with its holder, so a killed launcher blocks nobody, and
// the new holder removes the socket file the killed one left behind.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        Primary,   // this process runs the window and listens for later starts
        Forwarded, // a running launcher took the command line; this process should exit
        Alone,     // no hand-over channel (see problem()); start anyway, the data-folder lock guards
    };

    // What the desktop handed this start so that its window may take the focus: the
    // startup-notification id (X11, DESKTOP_STARTUP_ID) and the activation token
    // (Wayland, XDG_ACTIVATION_TOKEN). A later start passes both on with its command line.
    struct Activation
    {
        QString startupId;
        QString token;

        // Read before QApplication: Qt's xcb plugin takes DESKTOP_STARTUP_ID out of the environment.
        [[nodiscard]] static Activation fromEnvironment();
        bool operator==(const Activation &) const = default;
    };

    explicit SingleInstance(QString dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Where the socket for dataFolder lives: the per-user runtime folder (XDG_RUNTIME_DIR
    // when it exists), else a private folder of this user in the cache folder (in the
    // temporary folder only when that path would be too long for a socket), named
    // after a hash of the folder's path; the lock file is this + ".lock".
    [[nodiscard]] static QString socketPath(const QString &dataFolder);

    // The log line that says where the socket went and why, when it is not in the
    // runtime folder.
    [[nodiscard]] static std::optional<QString> socketNote(const QString &dataFolder);

    // Decides the role; blocks for at most patience while a launcher that holds the
    // lock is still starting up.
    Role start(const QStringList &arguments, const Activation &activation = {},
               std::chrono::milliseconds patience = std::chrono::seconds(5));

    [[nodiscard]] QString problem() const { return m_problem; }

Q_SIGNALS:
    // A later start's command line (without the program name) and what its desktop
    // handed it for activation, on the GUI thread.
    void received(const QStringList &arguments, const SingleInstance::Activation &activation);

private:
    bool forward(const QStringList &arguments, const Activation &activation);
    void serve(QLocalSocket *socket);

    QString m_path;
    QString m_problem;
    std::unique_ptr<FileLock> m_lock; // beside the socket, held by the primary
    QLocalServer *m_server = nullptr;
};
