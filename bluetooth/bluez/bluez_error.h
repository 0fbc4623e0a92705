// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusError>

// What BlueZ or the bus answered instead of a reply, named once from org.bluez.Error.* and the bus's
// own error names; each caller decides from this what its user is told.
enum class BluezRefusal {
    no_reply,        // no answer in time, from the bus or from BlueZ
    object_gone,     // BlueZ no longer holds the object (dropped, or bluetoothd restarted)
    no_service,      // nobody answers as org.bluez, and nobody is started for it
    access_denied,   // the bus refuses this user's calls
    not_authorized,  // BlueZ refuses this user
    blocked,         // rfkill holds the adapter off
    in_progress,     // an earlier call of this program's is still under way
    connect_aborted, // the connection was aborted on the radio
    busy,            // another attempt still holds the device
    not_connected,   // the device's link is not up
    other,
};

[[nodiscard]] BluezRefusal refusal_of(const QDBusError &error);
