/*
 * Picks the text by the exception's dynamic type, trying both application error types before
 * falling back to what(), whose bytes are read as UTF-8.
 */
#pragma once

#include "support/AppError.h"
#include "support/PlatformError.h"

#include <QString>

#include <exception>

// An error's finished sentence or the platform's text.
[[nodiscard]] inline QString messageOf(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return platform->text();
    return QString::fromUtf8(error.what());
}
