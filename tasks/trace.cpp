// SPDX-License-Identifier: MIT
#include "tasks/trace.h"

// Warnings only by default, and the trace writes debug messages: silent unless switched on.
Q_LOGGING_CATEGORY(trace_session, "veldrix.session", QtWarningMsg)
Q_LOGGING_CATEGORY(trace_link, "veldrix.link", QtWarningMsg)
