#pragma once

#include <QString>
#include <QUrl>

namespace CodeHost {

// "https://github.com", or LANTERNVALE_CODE_HOST when set (trailing slashes removed).
[[nodiscard]] QString address();

// address() + path as a URL, or an empty (invalid) URL unless the address is an
// absolute http or https address with a host: "localhost:8123" would otherwise
// be read as a scheme named "localhost".
[[nodiscard]] QUrl url(const QString &path);

} // namespace CodeHost
