// SPDX-License-Identifier: MIT
#include "session/stdout_bell.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

void ring_bell()
{
    if (::fcntl(STDOUT_FILENO, F_GETFD) == -1)
        return; // no standard output attached
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&out, 1, 0) != 1 || (out.revents & POLLOUT) == 0)
        return; // nobody is taking output now; do not wait for them
    static constexpr char bell[] = {'\a', '\n'};
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, bell, sizeof bell);
}
