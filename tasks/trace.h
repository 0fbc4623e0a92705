// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// The developer's trace, for a support request: off by default, on standard error with
// QT_LOGGING_RULES="veldrix.*=true" (or one category). It names steps, addresses, UUIDs and sizes;
// commands only as the activity log shows them (the PIN masked) and replies never, since a unit may
// echo what it was sent. The activity log stays the user's report.
Q_DECLARE_LOGGING_CATEGORY(trace_session) // "veldrix.session": scans and deliveries, step by step
Q_DECLARE_LOGGING_CATEGORY(trace_link)    // "veldrix.link": the discovery and the link to one unit through BlueZ
