#pragma once

#include "support/Failure.h"

// A failure the launcher detects itself. The message is a finished sentence
// that is shown to the user exactly as it stands.
class AppError : public Failure
{
public:
    explicit AppError(QString message)
        : Failure(Kind::Launcher, std::move(message))
    {
    }

    bool operator==(const AppError &other) const { return message() == other.message(); }
};
