#pragma once

#include <QString>

#include <functional>

// Takes one line of text; every long operation takes one and may call it from any thread.
using LogSink = std::function<void(const QString &line)>;
