#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>

class QTcpServer;

// An HTTP/1.1 server on 127.0.0.1 (a free port) that answers each path with a
// canned response. It lives on the thread that creates it and is driven by that
// thread's event loop, so a test that awaits a download on the GUI thread is
// served by the same loop. One request per connection ("Connection: close").
//
//   TestHttpServer server;
//   server.serve("/a.zip", TestHttpServer::Response::withBody("bytes"));
//   server.serve("/old", TestHttpServer::Response::redirect(server.url("/a.zip")));
//   server.serve("/big", TestHttpServer::Response::fromFile("/tmp/1g.bin")); // streamed from disk
//   auto hang = TestHttpServer::Response::withBody(data);
//   hang.ending = TestHttpServer::Ending::Stall;                         // half the body, then silence
//   server.serve("/hang", hang);
//   qputenv("LANTERNVALE_CODE_HOST", server.address().toUtf8());
//   ... server.requestCount("/a.zip") ...
//
// Paths that were never served answer 404. The query part of a request is ignored.
//
// It is a small forward proxy too: a request in absolute form, as a client sends
// it to an HTTP proxy ("GET http://127.0.0.1:PORT/a.zip HTTP/1.1"), is recorded
// and relayed to that host unchanged but for the request line.
//   qputenv("http_proxy", proxy.address().toUtf8());
//   ... proxy.proxiedRequests() == {server.url("/a.zip")} ...
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    // What happens after the part of the body that is sent.
    enum class Ending {
        Complete, // the whole body, then the connection is closed
        Stall,    // bodyLimit bytes (half the body by default), then silence with the connection open
        Drop,     // bodyLimit bytes (half the body by default), then the connection is closed
    };

    struct Response
    {
        int status = 200;
        QByteArray body;           // used when file is empty
        QString file;              // when set, the body is this file, read from disk chunk by chunk
        bool sendLength = true;    // send Content-Length (always the full body size)
        QByteArray location;       // a Location header when not empty
        QList<QPair<QByteArray, QByteArray>> headers; // further headers
        Ending ending = Ending::Complete;
        qint64 bodyLimit = -1;     // bytes sent before a Stall or Drop; -1 = half the body
        qint64 chunkSize = 256 * 1024;
        std::chrono::milliseconds chunkDelay{0}; // pause after each chunk (slow sending)
        std::chrono::milliseconds headerDelay{0}; // pause before anything is sent

        static Response withBody(QByteArray body, int status = 200);
        static Response fromFile(QString path, int status = 200);
        static Response redirect(const QUrl &to, int status = 302);
        // Transfer-Encoding: chunked, with framed sent as it stands (chunk-size lines included).
        static Response chunked(QByteArray framed);
    };

    explicit TestHttpServer(QObject *parent = nullptr);
    ~TestHttpServer() override;

    // Answers every later request for path (e.g. "/a.zip") with response.
    void serve(const QString &path, Response response);

    // "http://127.0.0.1:PORT", the value for LANTERNVALE_CODE_HOST.
    [[nodiscard]] QString address() const;
    [[nodiscard]] QUrl url(const QString &path) const;
    [[nodiscard]] quint16 port() const;

    // Requests received for path so far (counted once its request line arrived).
    [[nodiscard]] int requestCount(const QString &path) const;
    // Connections that are still open (a stalled one stays open until the client goes).
    [[nodiscard]] int openConnections() const;
    // The addresses of the requests relayed as a proxy, in order of arrival.
    [[nodiscard]] QList<QUrl> proxiedRequests() const { return m_proxied; }

private:
    class Connection;
    friend class Connection;

    [[nodiscard]] Response responseFor(const QString &path);

    QTcpServer *m_server = nullptr;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_counts;
    QSet<Connection *> m_connections;
    QList<QUrl> m_proxied;
};
