// SPDX-License-Identifier: MIT
#pragma once

#include "rules/ble_values.h"

#include <QVariantMap>

// What a scan takes from BlueZ's Device1 properties. A device is heard while BlueZ holds a signal
// strength for it: an object BlueZ kept from before (paired, or heard by an earlier discovery) has
// none until this discovery hears it again.
bool is_heard(const QVariantMap &device);

// The device as a scan lists it: `now` as BlueZ holds it when the scan ends (empty once BlueZ has
// dropped it), `last` as it was when last heard. BlueZ may drop the strength before the scan's time
// is up (its adapter switched off, say): the strength last heard is kept. BlueZ names a device
// without a name by its address with dashes; that is no name at all.
DiscoveredDevice heard_device(const QVariantMap &now, const QVariantMap &last);
