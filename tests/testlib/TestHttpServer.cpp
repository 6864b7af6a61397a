/*
 * Serves canned answers over local TCP from the event loop of the thread that owns the server.
 * Each accepted socket gets a Connection, which gathers the request head and then either relays it
 * to another host or looks up its route, writes the head and sends the body piece by piece.
 * Progress signals and timers drive the sending, so a blocked event loop also halts the server.
 * Connections use the server's routes, counters and connection set directly without locks, and
 * delete themselves when their socket ends.
 */
#include "testlib/TestHttpServer.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// Keeps at most this much queued in the socket, so a 1 GB file is never in memory.
constexpr qint64 highWater = 1024 * 1024;

// A status outside the list gets a filler word, which does no harm because HTTP clients go by the
// number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

// One accepted connection: reads the request head, then writes the response,
// paced by the socket's progress so memory stays bounded.
class TestHttpServer::Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, TestHttpServer *server)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
    {
        // The socket arrives as a child of the listener; taking it over makes it live exactly as
        // long as this connection.
        m_socket->setParent(this);
        m_server->m_connections.insert(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        // One ending can raise both this signal and errorOccurred, which is why close() has to
        // bear being called twice.
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::close);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::close);
    }

    // Touches the server's set, so the server's members must still exist when a connection is
    // destroyed.
    ~Connection() override { m_server->m_connections.remove(this); }

private:
    void onReadyRead()
    {
        // The answer is already chosen, so later bytes are read and dropped rather than left to
        // pile up in the socket.
        if (m_started) {
            m_socket->readAll();
            return;
        }
        // The head may arrive in several pieces, so it is gathered until the blank line that ends
        // it.
        m_request += m_socket->readAll();
        const qsizetype end = m_request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_started = true;
        const QList<QByteArray> requestLine = m_request.left(m_request.indexOf("\r\n")).split(' ');
        // relay() needs all three parts: method, absolute address and version.
        if (requestLine.size() >= 3 && requestLine.at(1).startsWith("http://")) {
            relay(requestLine);
            return;
        }
        QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine.at(1)) : QStringLiteral("/");
        // A request for /a.zip?x=1 is looked up and counted as /a.zip.
        if (const qsizetype query = path.indexOf(QLatin1Char('?')); query >= 0)
            path.truncate(query);
        // Kept as a copy, so a later serve() for the same path does not change an answer already
        // under way.
        m_response = m_server->responseFor(path);
        if (m_response.headerDelay.count() > 0)
            QTimer::singleShot(m_response.headerDelay, this, &Connection::begin);
        else
            begin();
    }

    // Fixes how much of the body will go out, writes the head and starts pump(). A file takes
    // precedence over body when both are set.
    void begin()
    {
        if (!m_response.file.isEmpty()) {
            m_file = std::make_unique<QFile>(m_response.file);
            if (!m_file->open(QIODevice::ReadOnly))
                qFatal("TestHttpServer cannot read %s", qPrintable(m_response.file));
            m_bodySize = m_file->size();
        } else {
            m_bodySize = m_response.body.size();
        }
        // With a body of 1000 bytes, Complete sends 1000 and ignores bodyLimit. Stall or Drop
        // sends 500 by default, 300 for a bodyLimit of 300, and never more than 1000.
        m_limit = m_bodySize;
        if (m_response.ending != Ending::Complete)
            m_limit = m_response.bodyLimit >= 0 ? qMin(m_response.bodyLimit, m_bodySize) : m_bodySize / 2;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' ' + reasonPhrase(m_response.status) + "\r\n";
        // Announces the full size even when less will be sent, so the client can tell that a
        // stalled or dropped body is cut short.
        if (m_response.sendLength)
            head += "Content-Length: " + QByteArray::number(m_bodySize) + "\r\n";
        if (!m_response.location.isEmpty())
            head += "Location: " + m_response.location + "\r\n";
        for (const auto &[name, value] : std::as_const(m_response.headers))
            head += name + ": " + value + "\r\n";
        head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        m_headSent = true;
        pump();
    }

    // Sends as much as is allowed now and returns. It is entered from begin(), from every
    // bytesWritten signal and from the pause timer, so the flags turn away calls that come before
    // the head, during a pause or after the end.
    void pump()
    {
        if (!m_headSent || m_pausing || m_done)
            return;
        // Once the socket holds highWater bytes the loop stops, and the next bytesWritten signal
        // resumes it.
        while (m_sent < m_limit && m_socket->bytesToWrite() < highWater) {
            const qint64 n = qMin(m_response.chunkSize, m_limit - m_sent);
            const QByteArray chunk = m_file ? m_file->read(n) : m_response.body.mid(m_sent, n);
            if (chunk.isEmpty())
                break;
            m_socket->write(chunk);
            m_sent += chunk.size();
            // No pause follows the last chunk: 600 KiB in chunks of 256 KiB goes out as 256, 256
            // and 88, with two pauses.
            if (m_response.chunkDelay.count() > 0 && m_sent < m_limit) {
                m_pausing = true;
                QTimer::singleShot(m_response.chunkDelay, this, [this] {
                    m_pausing = false;
                    pump();
                });
                return;
            }
        }
        if (m_sent < m_limit)
            return;
        // An empty body gets here at once, since 0 of 0 bytes are left to send.
        m_done = true;
        // A stalled answer keeps the connection open and silent until the client leaves.
        if (m_response.ending != Ending::Stall)
            m_socket->disconnectFromHost(); // writes what is queued first
    }

    // Forwards the request to its origin in origin form and passes the answer back as it comes.
    void relay(const QList<QByteArray> &requestLine)
    {
        const QUrl target(QString::fromUtf8(requestLine.at(1)));
        m_server->m_proxied.append(target);
        QByteArray head = requestLine.at(0) + ' ' + target.path(QUrl::FullyEncoded).toUtf8();
        if (target.hasQuery())
            head += '?' + target.query(QUrl::FullyEncoded).toUtf8();
        head += ' ' + requestLine.at(2) + m_request.mid(m_request.indexOf("\r\n"));
        m_upstream = new QTcpSocket(this);
        // head is captured by value because relay() has returned long before the connection
        // stands.
        connect(m_upstream, &QTcpSocket::connected, this, [this, head] { m_upstream->write(head); });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_socket->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::disconnected, this, [this] {
            m_socket->write(m_upstream->readAll());
            m_socket->disconnectFromHost();
        });
        // The origin closing is the normal end and is left to the disconnected handler. Other
        // errors, such as a refused connection, drop the client without an answer.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError)
                m_socket->disconnectFromHost();
        });
        m_upstream->connectToHost(target.host(), static_cast<quint16>(target.port(80)));
    }

    void close()
    {
        if (m_closing)
            return;
        // Set before abort(), which can raise the upstream's disconnected signal and lead back
        // here through the client socket.
        m_closing = true;
        if (m_upstream)
            m_upstream->abort();
        // Deletion waits for the event loop, because this runs inside a signal of a socket the
        // connection owns.
        deleteLater();
    }

    QTcpSocket *m_socket;
    QTcpSocket *m_upstream = nullptr; // the origin, when relaying as a proxy
    TestHttpServer *m_server;
    QByteArray m_request;
    Response m_response;
    // Null when the body comes from memory; pump() picks its source by this.
    std::unique_ptr<QFile> m_file;
    qint64 m_bodySize = 0;
    // Body bytes that will really be sent, while m_bodySize is the size announced to the client.
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    bool m_started = false;
    bool m_headSent = false;
    bool m_pausing = false;
    bool m_done = false;
    bool m_closing = false;
};

TestHttpServer::Response TestHttpServer::Response::withBody(QByteArray body, int status)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

TestHttpServer::Response TestHttpServer::Response::fromFile(QString path, int status)
{
    Response response;
    response.status = status;
    response.file = std::move(path);
    return response;
}

TestHttpServer::Response TestHttpServer::Response::redirect(const QUrl &to, int status)
{
    Response response;
    response.status = status;
    response.location = to.toEncoded();
    return response;
}

// Content-Length is switched off because HTTP does not allow it beside Transfer-Encoding. The
// caller supplies the framing, for example "3\r\nabc\r\n0\r\n\r\n" for the body abc.
TestHttpServer::Response TestHttpServer::Response::chunked(QByteArray framed)
{
    Response response = withBody(std::move(framed));
    response.sendLength = false;
    response.headers.append(qMakePair(QByteArray("Transfer-Encoding"), QByteArray("chunked")));
    return response;
}

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, so servers in parallel tests do not collide.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("TestHttpServer cannot listen: %s", qPrintable(m_server->errorString()));
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            new Connection(socket, this);
    });
}

TestHttpServer::~TestHttpServer()
{
    // Connections are children; close the listener first so none arrives meanwhile.
    m_server->close();
    // Each deleted connection removes itself from m_connections, so the loop runs over a copy.
    // Leaving them to QObject's child cleanup would be too late, as the set is gone by then.
    const QSet<Connection *> connections = m_connections;
    qDeleteAll(connections);
}

// Replaces an earlier answer for the same path; its request count carries on.
void TestHttpServer::serve(const QString &path, Response response)
{
    m_routes.insert(path, std::move(response));
}

QString TestHttpServer::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(address() + path);
}

quint16 TestHttpServer::port() const
{
    return m_server->serverPort();
}

int TestHttpServer::requestCount(const QString &path) const
{
    return m_counts.value(path, 0);
}

int TestHttpServer::openConnections() const
{
    return static_cast<int>(m_connections.size());
}

// Counts before looking up, so paths that end in 404 are counted too. Relayed requests do not come
// through here.
TestHttpServer::Response TestHttpServer::responseFor(const QString &path)
{
    ++m_counts[path];
    const auto it = m_routes.constFind(path);
    if (it != m_routes.constEnd())
        return *it;
    return Response::withBody("Not found\n", 404);
}
