#pragma once

#include "support/PlatformError.h"

#include <QNetworkReply>

// A URL-loading failure with the platform's text. isCancelled() is true only
// when the owner cancelled the download, never for a time-out.
class NetworkError : public PlatformError
{
public:
    NetworkError(QNetworkReply::NetworkError code, QString text)
        : PlatformError(std::move(text))
        , m_code(code)
    {
    }

    [[nodiscard]] QNetworkReply::NetworkError code() const noexcept { return m_code; }
    [[nodiscard]] bool isCancelled() const noexcept { return m_code == QNetworkReply::OperationCanceledError; }

    static inline const QString timedOutText = QStringLiteral("The request timed out.");

private:
    QNetworkReply::NetworkError m_code;
};
