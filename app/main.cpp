// SPDX-License-Identifier: MIT
#include "app/app.h"
#include "app/standard_streams.h"
#include "ui/window.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    reopen_closed_standard_streams();
    QApplication application(argc, argv);
    App app;
    app.window().show();
    const int code = QApplication::exec();
    // The worker thread is never joined: tasks in flight are abandoned and an open connection is left
    // to the system. Leave at once, without running destructors that would wait for it.
    std::fflush(stdout);
    std::_Exit(code);
}
