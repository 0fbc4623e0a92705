// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/ble.h"

#include <memory>

// The platform of this build: BlueZ, spoken to over its D-Bus API on the system bus. Made on any
// thread; used on one (the worker's), where it keeps its view of BlueZ's objects.
[[nodiscard]] std::unique_ptr<BlePlatform> make_bluez_platform();
