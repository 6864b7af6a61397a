#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// The application's one network session: every download and request goes
// through its QNetworkAccessManager, which honours the desktop's proxy settings
// and the usual http_proxy, https_proxy and no_proxy variables. GUI thread.
class NetworkSession : public QObject
{
    Q_OBJECT

public:
    explicit NetworkSession(QObject *parent = nullptr);
    ~NetworkSession() override;

    // A plain GET for url: no cache, no extra header, Qt's redirect policy
    // (NoLessSafeRedirectPolicy) and no transfer time-out of Qt's own, so the
    // caller's inactivity rule can tell a time-out from a cancel. The reply
    // belongs to the session; the caller deletes it when done.
    [[nodiscard]] QNetworkReply *get(const QUrl &url);

    // The one reading of a finished reply: returns when it ended with a final
    // HTTP 200 (or without HTTP). Throws AppError(statusFailure(status)) for any
    // other final status, a redirect without a Location included; NetworkError
    // with Qt's text for a transport failure, also one after a redirect (no final
    // answer came then); and, when bodyBytes is given, a
    // NetworkError when fewer bytes arrived than an unencoded body announced.
    static void checkFinished(const QNetworkReply &reply, const std::function<QString(int status)> &statusFailure,
                              qint64 bodyBytes = -1);

    [[nodiscard]] QNetworkAccessManager &manager() const { return *m_manager; }

private:
    QNetworkAccessManager *m_manager = nullptr;
};
