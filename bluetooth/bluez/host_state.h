// SPDX-License-Identifier: MIT
#pragma once

#include "rules/failure.h"

#include <QCoro/QCoroTask>
#include <QString>

class BluezObjectView;

// This computer's own Bluetooth as BlueZ shows it on the system bus. A failed call does not tell
// a bluetoothd that is not running from a missing adapter, an adapter switched off from one held
// off by the radio switch, or a bus that refuses this user from any of them; BlueZ's objects do.
enum class HostState {
    usable,        // the adapter is there and powered: a failure lies elsewhere
    unknown,       // BlueZ gave no clear answer (it did not reply in time, say)
    no_service,    // nobody answers as org.bluez (bluetoothd is not running), or there is no system bus
    access_denied, // the bus refuses this user's calls to org.bluez
    no_adapter,    // BlueZ holds no adapter at all
    adapter_gone,  // the adapter in use is gone; BlueZ holds others
    powered_off,
    // Off and held off by rfkill: PowerState "off-blocked". bluetoothd 5.66 (Debian 12) shows
    // PowerState only with its experimental features on, and an adapter blocked there is powered_off;
    // from 5.73 on (Debian 13's 5.82) it always shows it.
    blocked,
};

// Looks once, within a few seconds. `adapter_path` is the object path of the local adapter in use; an
// empty one stands for the adapter a scan would take (the first powered one, else the first).
QCoro::Task<HostState> read_host_state(BluezObjectView &view, QString adapter_path);

// The failure a user is told of: this computer's side when `state` shows it at fault, else `failure`
// as it is. `adapter_in_use`: the operation had an adapter, so one missing now was removed meanwhile.
[[nodiscard]] BleError explain_failure(const BleError &failure, HostState state, bool adapter_in_use);
