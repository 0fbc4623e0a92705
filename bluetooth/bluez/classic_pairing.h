// SPDX-License-Identifier: MIT
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

class BluezObjectView;

// Whether BlueZ connected the unit over classic Bluetooth (BR/EDR) because this computer holds a
// pairing with it there only, as when the unit was once paired to play sound. bluetoothd (5.66 and
// 5.82 alike) then connects a dual-mode unit on the one bonded bearer, where no GATT service is
// reached, and gives a client no way to ask for LE instead (5.82 only among its experimental
// features). A classic pairing that gave an LE key too (the kernel derives one with a unit that has
// Secure Connections, as Debian 13's does) leaves the unit bonded on both, and bluetoothd connects
// it over LE. Asked only of a paired unit: BlueZ exports no GATT service of
// it, or only those it keeps from an earlier LE link, and a read of one of them is refused "Not
// connected" while the device is connected. A bus that does not answer counts as no.
QCoro::Task<bool> paired_over_classic_only(BluezObjectView &view, QString device_path);
