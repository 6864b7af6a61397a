#pragma once

#include <QString>

namespace CodeHost {

// "https://github.com", or LANTERNVALE_CODE_HOST when set (trailing slashes removed).
[[nodiscard]] QString address();

} // namespace CodeHost
