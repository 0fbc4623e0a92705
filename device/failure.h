// SPDX-License-Identifier: MIT
#pragma once

#include "device/narrator.h"

#include <QString>
#include <stdexcept>

// What went wrong in a Bluetooth step. Each kind has a text in the catalogue, in both languages.
enum class FailureKind {
    platform, // the platform's own failure, known only by its text
    not_found,
    connect_timeout,
    no_answer,
    no_services,
    no_disconnect,
    link_lost,
    no_characteristic,
    no_notification_descriptor,
    no_utf8,
    discovery_unfinished,
    gatt_state,
    write_failed,
    descriptor_write_failed,
    read_failed,
    descriptor_read_failed,
    gatt_unknown,
    // The unit is reached over classic Bluetooth only, where its settings are not: paired for sound.
    paired_over_classic,
    // This computer's own Bluetooth (the adapter, bluetoothd, the system bus), whatever the device.
    host_no_adapter,
    host_adapter_removed,
    host_powered_off,
    host_blocked,
    host_no_service,
    host_access_denied,
    host_adapter_error,
    host_unsupported,
    host_location_off,
    host_no_permission,
    // The rest of Qt Bluetooth's error codes.
    discovery_failed,
    connection_failed,
    link_error,
    authorization,
    controller, // last: the tests walk the kinds up to it
};

// A failure: its kind, the arguments of the kind's text, and the platform's own text where the
// platform gave one. The platform's text is what the user sees when there is one; otherwise the
// kind is worded in the language current when the failure is shown.
class BleError : public std::runtime_error
{
public:
    // A failure of the platform, with its own text.
    explicit BleError(const QString &platform_text) : BleError(FailureKind::platform, {}, platform_text) { }
    explicit BleError(FailureKind kind, TextArgs args = {}, const QString &platform_text = {});

    [[nodiscard]] FailureKind kind() const { return kind_; }
    [[nodiscard]] const TextArgs &args() const { return args_; }
    // Empty when the platform said nothing of its own.
    [[nodiscard]] const QString &platform_text() const { return platform_text_; }

private:
    FailureKind kind_;
    TextArgs args_;
    QString platform_text_;
};

// The catalogue key that words `kind`.
[[nodiscard]] QString failure_key(FailureKind kind);

// The text a user is shown for a failure: the platform's own, or this program's in the current
// language.
[[nodiscard]] QString failure_text(const BleError &error, const Narrator &narrator);
