// SPDX-License-Identifier: MIT
#pragma once

// Started with standard input, output or error closed, the next file the process opens would take
// that descriptor, and whatever is written to "standard output" (the bell) would go into it. Call
// first in main(): every closed one of descriptors 0, 1 and 2 is opened on /dev/null.
void reopen_closed_standard_streams();

// Qt Bluetooth warns on standard error of things a user can neither act on nor needs to know: the
// backend it chose, a management socket only root may open, an adapter it did not find (the log says
// what is wrong, in the user's language). Its warnings stay off unless QT_LOGGING_RULES or
// QT_LOGGING_CONF switch them on, which take precedence as for any category. Call in main().
void quiet_qt_bluetooth_warnings();
