// SPDX-License-Identifier: MIT
#pragma once

#include <QCoro/QCoroTask>

class BluezObjectView;

// Switches the adapter a scan would take on (the first, when none is powered; at once when one is):
// BlueZ is asked to set its Powered, and the task returns once BlueZ shows it powered, within a few
// seconds. Throws
// power_blocked, power_denied or power_no_answer for BlueZ's or the bus's refusals and silence,
// host_no_adapter when BlueZ holds none, and BlueZ's own text for anything else.
QCoro::Task<> power_on_adapter_in_use(BluezObjectView &view);
