/*
 * Turns a termination signal into an ordinary event: the handler sends the signal's number as one
 * byte into a socket pair, and a notifier at the other end wakes the event loop, which tells the
 * model and then quits.
 */
#include "QuitSignals.h"

#include "core/AppModel.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

// Only async-signal-safe work here: the number goes through the pipe to the event loop.
void onSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

} // namespace

namespace QuitSignals {

void install(AppModel &model)
{
    if (g_pipe[0] >= 0)
        return;
    // If this fails, no handler is installed and the three signals keep the action they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, &model);
    QObject::connect(notifier, &QSocketNotifier::activated, &model, [&model] {
        unsigned char byte = 0;
        // The socket is non-blocking, so the read fails and ends the loop once the waiting bytes
        // are used up.
        while (::read(g_pipe[0], &byte, 1) == 1)
            model.quitForSignal(byte);
        QCoreApplication::quit();
    });
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

} // namespace QuitSignals
