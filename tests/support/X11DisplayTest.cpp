/*
 * Tries X11Display against real sockets and real programs. For reachable(), claimFreeDisplay()
 * opens a local and a TCP Listener under one display number, and the test asks again as they are
 * closed, so the same names change their answer. For neededBy() and neededLibraries() it uses
 * installed programs, among them /usr/bin/godot3, plus cut and altered copies. neededLibraries()
 * gets its bytes through a callback taking an offset and a length, so a file and a byte array can
 * both feed it.
 */
#include "support/X11Display.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/in.h>

namespace {

// A listening socket, the way an X server waits for its clients; closed when it goes.
class Listener
{
public:
    Listener() = default;
    // Not copyable: two objects with the same descriptor would both close it, and the second close
    // could hit a socket opened since.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    ~Listener() { close(); }

    // path in the abstract namespace when abstract, else in the file system.
    bool listenLocal(const QByteArray &path, bool abstract)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A zero first byte marks an abstract name, so the name itself starts one byte later.
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        // An abstract name is exactly as long as the length says, so it gets no terminator, while
        // a path counts its own. For the 20 characters of /tmp/.X11-unix/X1234 both come to 21
        // bytes after the offset of sun_path.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()) + (abstract ? 0 : 1));
        // Nothing ever calls accept(): the kernel completes a connection as long as the backlog
        // has room, which is enough to look reachable.
        return open(AF_UNIX) && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 && ::listen(m_fd, 4) == 0;
    }

    bool listenTcp(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return open(AF_INET) && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 && ::listen(m_fd, 4) == 0;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    bool open(int family)
    {
        // Drops the socket of an earlier attempt, so one Listener can be tried again with another
        // name or port.
        close();
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return m_fd >= 0;
    }
    int m_fd = -1;
};

// A display number whose abstract socket name and TCP port are both free here.
struct FreeDisplay
{
    int number = -1;
    Listener local;
    Listener tcp;
};

bool claimFreeDisplay(FreeDisplay &display)
{
    // Starting from the process id, somewhere in 1000 to 3999, keeps tests running side by side
    // from competing for the same numbers. At least 1000 numbers are tried, and the TCP ports stay
    // between 7000 and 10999.
    for (int n = 1000 + int(::getpid() % 3000); n < 5000; ++n) {
        const QByteArray socket = QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(n);
        // A socket file may belong to a real server, which would answer after the listeners here
        // are closed.
        if (QFile::exists(QString::fromLatin1(socket)))
            continue;
        // If the name is free but the port is not, the next round's listenLocal() releases the
        // name again.
        if (display.local.listenLocal(socket, true) && display.tcp.listenTcp(6000 + n)) {
            display.number = n;
            return true;
        }
    }
    return false;
}

TEST(X11Display, AnswersWhereTheDisplayNamesAListeningServer)
{
    FreeDisplay free;
    ASSERT_TRUE(claimFreeDisplay(free));
    const QByteArray n = QByteArray::number(free.number);
    const QString scratch = TestSupport::scratchDir();
    const QByteArray socketPath = QFile::encodeName(scratch + QStringLiteral("/X0"));
    Listener byPath;
    ASSERT_TRUE(byPath.listenLocal(socketPath, false));

    struct Row
    {
        QByteArray display;
        bool reachable;
    };
    // The accepted rows reach the display through the abstract socket, TCP or the socket file. The
    // others are empty, malformed or name a host that does not resolve.
    const Row listening[] = {
        {":" + n, true},
        {":" + n + ".0", true},
        {"unix:" + n, true},
        {"unix/:" + n, true},
        {"127.0.0.1:" + n, true},
        {"localhost:" + n + ".0", true},
        {"tcp/127.0.0.1:" + n, true},
        {socketPath, true},
        {socketPath + ":0", true},
        {"", false},
        {"   ", false},
        {"nonsense", false},
        {":", false},
        {":x", false},
        {":" + n + "x", false},
        {":-1", false},
        {"no-such-host.invalid:" + n, false},
    };
    for (const Row &row : listening)
        EXPECT_EQ(X11Display::reachable(row.display), row.reachable) << row.display.constData();

    // Only the TCP port: the local names fall back to it, as Xlib does; "unix:" does not.
    free.local.close();
    EXPECT_TRUE(X11Display::reachable(":" + n));
    EXPECT_FALSE(X11Display::reachable("unix:" + n));

    free.tcp.close();
    byPath.close();
    // With every listener closed, names that answered before must now fail, so the earlier answers
    // came from the sockets and not from the spelling.
    for (const QByteArray &gone : {":" + n, "unix:" + n, "127.0.0.1:" + n, "localhost:" + n, socketPath})
        EXPECT_FALSE(X11Display::reachable(gone)) << gone.constData();
}

TEST(X11Display, KnowsWhichProgramsAreX11Programs)
{
    const QString scratch = TestSupport::scratchDir();
    QFile windowed(QStringLiteral("/usr/bin/godot3"));
    ASSERT_TRUE(windowed.open(QIODevice::ReadOnly));
    // Enough for the ELF header but not the whole program; the cut copy made from it must count as
    // not needing a display.
    const QByteArray head = windowed.read(256 * 1024);
    struct Row
    {
        const char *name;
        QString program;
        bool needsDisplay;
    };
    const Row rows[] = {
        {"the windowed engine", QStringLiteral("/usr/bin/godot3"), true},
        {"the headless engine", QStringLiteral("/usr/bin/godot3-server"), false},
        {"a program without X11", QStringLiteral("/bin/sh"), false},
        {"a script", TestSupport::writeScript(scratch + QStringLiteral("/engine.sh"), "exec true\n"), false},
        {"a missing file", scratch + QStringLiteral("/missing"), false},
        {"the windowed engine's first 256 KiB", TestSupport::writeFile(scratch + QStringLiteral("/cut"), head), false},
        {"an ELF header alone", TestSupport::writeFile(scratch + QStringLiteral("/header"), head.left(64)), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(X11Display::neededBy(row.program), row.needsDisplay) << row.name;

    const QList<QByteArray> needed = X11Display::neededLibraries(windowed.size(), [&windowed](qint64 offset, qint64 length) {
        return windowed.seek(offset) ? windowed.read(length) : QByteArray();
    });
    EXPECT_TRUE(needed.contains("libX11.so.6"));
    EXPECT_TRUE(needed.contains("libc.so.6"));
}

TEST(X11Display, DamagedProgramsNeverReadOutOfBounds)
{
    // Every cut of a small real program's front, and many byte flips in it: the
    // reader names libraries or none, and never reads past what it was given
    // (the sanitizer build checks that).
    QFile program(QStringLiteral("/bin/true"));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray whole = program.readAll();
    // The returned reader refers to bytes and does not copy it, so the array must outlive the
    // call; whole, head and damaged are all named variables for that reason.
    const auto inMemory = [](const QByteArray &bytes) {
        return [&bytes](qint64 offset, qint64 length) {
            if (offset < 0 || length < 0 || offset >= bytes.size())
                return QByteArray();
            // Gives fewer bytes than asked for near the end, as a file does. Comparing with what
            // is left avoids adding offset and length, which could overflow for values taken from
            // a damaged header.
            return bytes.mid(offset, qsizetype(std::min<qint64>(length, bytes.size() - offset)));
        };
    };
    const QList<QByteArray> needed = X11Display::neededLibraries(whole.size(), inMemory(whole));
    EXPECT_TRUE(needed.contains("libc.so.6"));
    EXPECT_FALSE(needed.contains("libX11.so.6"));

    // Every seventh length up to 16 KiB, at most 2341 cuts. The size passed is the cut one, so
    // here size and data agree.
    for (qsizetype cut = 0; cut < std::min<qsizetype>(whole.size(), 16 * 1024); cut += 7) {
        const QByteArray head = whole.left(cut);
        [[maybe_unused]] const auto partial = X11Display::neededLibraries(head.size(), inMemory(head));
    }
    quint32 seed = 4242;
    for (int flip = 0; flip < 20000; ++flip) {
        seed = seed * 1664525u + 1013904223u;
        QByteArray damaged = whole;
        // Flips stay within the first 16 KiB, so the 20000 rounds are not spread thinly over a
        // larger file.
        const qsizetype at = (seed >> 8) % std::min<qsizetype>(damaged.size(), 16 * 1024);
        damaged[at] = char(damaged[at] ^ (1 + (seed & 0x7F)));
        // The size claimed is the whole file's, so the reader must stop at what it is given.
        [[maybe_unused]] const auto result = X11Display::neededLibraries(damaged.size(), inMemory(damaged));
    }
}

} // namespace
