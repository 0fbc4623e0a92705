// SPDX-License-Identifier: MIT
#pragma once

#include "bluetooth/bluez/vocabulary.h"
#include "rules/failure.h"

#include <QCoro/QCoroTask>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QString>
#include <QVariantList>
#include <chrono>

// Starts one asynchronous call to BlueZ on the system bus, answered within `limit` (at least 1 ms), or
// with the bus's NoReply. A plain function, so its arguments may be temporaries: the caller awaits the call
// in a statement of its own and reads call.reply() (an ErrorMessage on failure).
[[nodiscard]] QDBusPendingCall bluez_call(const QString &path, const QString &interface, const QString &method,
                                          const QVariantList &arguments, std::chrono::milliseconds limit);

// What is left of `deadline`, none once it has passed.
[[nodiscard]] std::chrono::milliseconds remaining(const QDeadlineTimer &deadline);

// A failure of `kind` that keeps BlueZ's own text (its error's name when it gave no text).
[[nodiscard]] BleError bluez_failure(FailureKind kind, const QDBusError &error);

// The object path BlueZ gives the device `address` under the adapter at `adapter_path`.
[[nodiscard]] QString device_path(const QString &adapter_path, const QString &address);
