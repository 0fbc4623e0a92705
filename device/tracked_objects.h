// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// The kinds of Qt Bluetooth objects this program makes, counted while they live so that a check can
// tell that none is left behind.
enum class BluetoothObject { controller, service, discovery_agent };
// Counts `object` as one live object of its kind until it is destroyed; thread-safe.
void track_bluetooth_object(QObject *object, BluetoothObject kind);
[[nodiscard]] int live_bluetooth_objects(BluetoothObject kind);
