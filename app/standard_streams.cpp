// SPDX-License-Identifier: MIT
#include "app/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void reopen_closed_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() takes the lowest free descriptor, which is this one: the lower ones are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened != -1) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void ignore_broken_pipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}
