// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/bluez/object_view.h"

#include <QString>
#include <QStringList>

// Which of this computer's Bluetooth adapters a scan or a delivery goes through. A laptop may hold
// two (its own, switched off or weak, and a USB dongle): the one that is on serves, whatever its
// place.

// BlueZ's adapters in the order of their numbers: hci0, hci1, … hci2 before hci10.
[[nodiscard]] QStringList adapters_in_order(const ObjectMap &objects);

// The adapter a scan uses: the first powered one; when none is, the first (the one to offer to
// switch on); empty when BlueZ holds none.
[[nodiscard]] QString adapter_to_use(const ObjectMap &objects);

// The adapter a delivery to `address` goes through: the first powered one that BlueZ holds the
// device under (the one that heard it), else the one a scan would use.
[[nodiscard]] QString adapter_for_device(const ObjectMap &objects, const QString &address);
