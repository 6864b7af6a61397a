#pragma once

#include <QObject>
#include <QUrl>

class QSslServer;

// A TLS listener on 127.0.0.1 whose certificate is self-signed, made with the
// openssl tool when the server starts: every client that checks certificates
// fails its handshake, as with a host that nobody vouches for. ok() is false
// when the certificate could not be made.
class UntrustedTlsServer : public QObject
{
    Q_OBJECT

public:
    explicit UntrustedTlsServer(QObject *parent = nullptr);
    ~UntrustedTlsServer() override;

    [[nodiscard]] bool ok() const { return m_ok; }
    // "https://127.0.0.1:PORT" + path.
    [[nodiscard]] QUrl url(const QString &path) const;

private:
    QSslServer *m_server = nullptr;
    bool m_ok = false;
};
