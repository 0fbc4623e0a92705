// SPDX-License-Identifier: MIT
#include "device/stdout_bell.h"

#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

void ring_bell()
{
    static std::once_flag sigpipe_ignored;
    // A pipe whose reader has gone would otherwise end the process with SIGPIPE.
    std::call_once(sigpipe_ignored, [] { std::signal(SIGPIPE, SIG_IGN); });

    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1)
        return; // no standard output attached
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0)
        return; // nobody is taking output now; do not wait for them
    static constexpr char bell[] = {'\a', '\n'};
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, bell, sizeof bell);
}
