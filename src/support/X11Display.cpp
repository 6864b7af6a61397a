/*
 * Answers two separate questions without Xlib: whether an ELF file lists the X11 client library,
 * and whether something accepts a connection where a display string points. For the first,
 * neededLibraries walks from the ELF header to the program headers, the dynamic section and the
 * string table, and checks what the file claims before each read. For the second, reachable takes
 * the string apart and tries local sockets, then TCP; both kinds connect without blocking and
 * leave the wait to connected.
 */
#include "support/X11Display.h"
#include "support/UniqueFd.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

namespace {

// Counts and sizes found in a file are held against these limits before they become read lengths,
// so a damaged header cannot ask for a huge buffer.
constexpr int maxProgramHeaders = 512;
constexpr qint64 maxDynamicBytes = 1024 * 1024;
constexpr qint64 maxStringTableBytes = 16 * 1024 * 1024;
constexpr int connectTimeoutMs = 3000;
constexpr int firstTcpPort = 6000;

// Builds the value from the highest byte down, whatever the host's byte order: bytes 34 12 with
// width 2 give 0x12, then 0x1234. Nothing is bounds-checked here, so the caller must have made
// sure that at + width lies within bytes.
quint64 le(const QByteArray &bytes, qint64 at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

struct Segment
{
    quint64 type = 0;
    quint64 offset = 0;
    quint64 address = 0;
    quint64 fileSize = 0;
};

// Waits for a non-blocking connect on fd; true once it stands.
bool connected(int fd, int result)
{
    if (result == 0)
        return true;
    // errno is still the one connect left, so no other call may come between the two. Anything but
    // EINPROGRESS is a final refusal.
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    do
        ready = ::poll(&waiting, 1, connectTimeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return false;
    // poll also wakes for a connect that failed; only SO_ERROR tells a refusal from success.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// path is a file system path, or one in the abstract namespace when abstract.
bool connectLocal(const QByteArray &path, bool abstract)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const qsizetype offset = abstract ? 1 : 0;
    // The >= keeps one byte free for the terminator of a file system path; an abstract name also
    // gives up the first byte, which stays zero from the initialisation and marks the namespace.
    if (path.isEmpty() || path.size() + offset >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
    // An abstract name is delimited by this length alone, so a counted trailing zero would name a
    // different socket. "/tmp/.X11-unix/X0" has 17 characters and takes 18 bytes of sun_path
    // either way: a leading zero when abstract, a closing one when not.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.isOpen())
        return false;
    return connected(socket.get(), ::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), length));
}

// Tries the host's IPv4 and IPv6 addresses in turn until one accepts. The time limit applies to
// each address, and the name lookup comes on top.
bool connectTcp(const QByteArray &host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (const addrinfo *a = found; a && !ok; a = a->ai_next) {
        const UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (!socket.isOpen())
            continue;
        ok = connected(socket.get(), ::connect(socket.get(), a->ai_addr, a->ai_addrlen));
    }
    ::freeaddrinfo(found);
    return ok;
}

} // namespace

namespace X11Display {

QList<QByteArray> neededLibraries(qint64 fileSize, const Reader &read)
{
    const QByteArray header = read(0, 64);
    if (header.size() < 64 || !header.startsWith("\x7f" "ELF") || header[4] != 2 /* 64-bit */ || header[5] != 1 /* little-endian */)
        return {};
    const quint64 tableAt = le(header, 0x20, 8);
    const quint64 entrySize = le(header, 0x36, 2);
    const quint64 count = le(header, 0x38, 2);
    // The product cannot overflow, with count at most 512 and entrySize a 16-bit value. tableAt is
    // compared first so that the subtraction cannot wrap. Entries longer than the 56 bytes of a
    // 64-bit program header are allowed; the loop steps by entrySize.
    if (entrySize < 56 || count > maxProgramHeaders || tableAt > quint64(fileSize) || count * entrySize > quint64(fileSize) - tableAt)
        return {};
    const QByteArray table = read(qint64(tableAt), qint64(count * entrySize));
    // le would read past the end of a short table.
    if (table.size() != qint64(count * entrySize))
        return {};

    QList<Segment> loads;
    std::optional<Segment> dynamic;
    for (quint64 i = 0; i < count; ++i) {
        const qint64 at = qint64(i * entrySize);
        const Segment segment{le(table, at, 4), le(table, at + 8, 8), le(table, at + 16, 8), le(table, at + 32, 8)};
        if (segment.type == 1) // PT_LOAD
            loads.append(segment);
        else if (segment.type == 2) // PT_DYNAMIC
            dynamic = segment;
    }
    // A statically linked program usually has no dynamic segment and ends here with an empty list.
    if (!dynamic || dynamic->fileSize > quint64(maxDynamicBytes) || dynamic->offset > quint64(fileSize))
        return {};
    const QByteArray entries = read(qint64(dynamic->offset), qint64(dynamic->fileSize));

    // Names are kept as offsets for now, because the entry that locates the string table may
    // follow those that use it.
    QList<quint64> names;
    std::optional<quint64> tableAddress;
    quint64 tableSize = 0;
    for (qint64 at = 0; at + 16 <= entries.size(); at += 16) {
        const quint64 tag = le(entries, at, 8);
        const quint64 value = le(entries, at + 8, 8);
        if (tag == 0) // DT_NULL
            break;
        if (tag == 1) // DT_NEEDED
            names.append(value);
        else if (tag == 5) // DT_STRTAB
            tableAddress = value;
        else if (tag == 10) // DT_STRSZ
            tableSize = value;
    }
    if (names.isEmpty() || !tableAddress || tableSize == 0 || tableSize > quint64(maxStringTableBytes))
        return {};
    // The table is named by its address in memory; the segment that loads it says where it is in the file.
    std::optional<quint64> tableOffset;
    for (const Segment &load : std::as_const(loads)) {
        // With a segment loaded at 0x400000 from file offset 0x1000, a table at 0x4003c0 lies at
        // 0x13c0 in the file. The first comparison keeps the subtraction from wrapping.
        if (*tableAddress >= load.address && *tableAddress - load.address < load.fileSize) {
            tableOffset = load.offset + (*tableAddress - load.address);
            break;
        }
    }
    if (!tableOffset || *tableOffset > quint64(fileSize))
        return {};
    const QByteArray strings = read(qint64(*tableOffset), qint64(tableSize));

    QList<QByteArray> needed;
    for (const quint64 name : std::as_const(names)) {
        if (name >= quint64(strings.size()))
            continue;
        const qsizetype end = strings.indexOf('\0', qsizetype(name));
        needed.append(strings.mid(qsizetype(name), end < 0 ? -1 : end - qsizetype(name)));
    }
    return needed;
}

bool neededBy(const QString &program)
{
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> needed = neededLibraries(file.size(), [&file](qint64 offset, qint64 length) {
        if (offset < 0 || length < 0 || !file.seek(offset))
            return QByteArray();
        return file.read(length);
    });
    for (const QByteArray &library : needed) {
        // The prefix accepts any version, such as libX11.so.6, but not libX11-xcb.so.1. Libraries
        // pulled in by other libraries or loaded at run time are not seen.
        if (library.startsWith("libX11.so"))
            return true;
    }
    return false;
}

// An accepted connection is enough: no X handshake follows, so a server that would turn the client
// away still counts.
bool reachable(const QByteArray &display)
{
    QByteArray rest = display.trimmed();
    if (rest.isEmpty())
        return false;
    // "/path/to/socket[:N]" names the socket itself.
    if (rest.startsWith('/')) {
        // The whole string goes first, since a socket's file name may itself contain a colon.
        if (connectLocal(rest, false))
            return true;
        const qsizetype colon = rest.lastIndexOf(':');
        return colon > 0 && connectLocal(rest.left(colon), false);
    }
    QByteArray protocol;
    const qsizetype colon = rest.lastIndexOf(':');
    if (colon < 0)
        return false;
    if (const qsizetype slash = rest.left(colon).indexOf('/'); slash >= 0) {
        protocol = rest.left(slash).toLower();
        rest.remove(0, slash + 1);
    }
    // Searched again because removing the protocol moved the colon. The last one counts, so
    // "tcp/[::1]:1.0" gives host ::1 and number 1, hence port 6001.
    const qsizetype split = rest.lastIndexOf(':');
    QByteArray host = rest.left(split);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    QByteArray number = rest.mid(split + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0)
        number.truncate(dot); // the screen
    bool ok = false;
    const int n = number.toInt(&ok);
    // toInt alone would let "+1" through, hence the digit check; the upper bound keeps the port
    // within 65535.
    if (!ok || n < 0 || n > 65535 - firstTcpPort || number.isEmpty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;

    const bool local = host.isEmpty() || host == "unix" || protocol == "unix" || protocol == "local";
    if (local) {
        const QByteArray socket = QByteArrayLiteral("/tmp/.X11-unix/X") + QByteArray::number(n);
        if (connectLocal(socket, true) || connectLocal(socket, false))
            return true;
        // Only a display without a host, such as ":1", goes on to TCP; "unix:1" ends here.
        if (!host.isEmpty() || protocol == "unix" || protocol == "local")
            return false;
        host = "localhost"; // as Xlib does when the local socket is missing
    }
    return connectTcp(host, firstTcpPort + n);
}

} // namespace X11Display
