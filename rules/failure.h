// SPDX-License-Identifier: MIT
#pragma once

#include "rules/text_keys.h"

#include <QString>
#include <stdexcept>

// What went wrong in a Bluetooth step. Each kind is the catalogue key that words it, in both
// languages, so a kind without its text does not compile.
enum class FailureKind {
    // The platform's own failure, known only by its text; "Unknown error" when it gave none.
    platform = int(TextKey::err_unknown),
    not_found = int(TextKey::err_not_found),
    connect_timeout = int(TextKey::err_connect_timeout),
    no_answer = int(TextKey::err_no_answer),
    no_services = int(TextKey::err_no_services),
    no_disconnect = int(TextKey::err_no_disconnect),
    link_lost = int(TextKey::err_link_lost),
    no_characteristic = int(TextKey::err_no_characteristic),
    no_utf8 = int(TextKey::err_no_utf8),
    discovery_unfinished = int(TextKey::err_discovery_unfinished),
    write_failed = int(TextKey::err_write_failed),
    descriptor_write_failed = int(TextKey::err_descriptor_write_failed),
    read_failed = int(TextKey::err_read_failed),
    // The unit is reached over classic Bluetooth only, where its settings are not: paired for sound.
    paired_over_classic = int(TextKey::err_paired_over_classic),
    // This computer's own Bluetooth (the adapter, bluetoothd, the system bus), whatever the device.
    host_no_adapter = int(TextKey::err_host_no_adapter),
    host_adapter_removed = int(TextKey::err_host_adapter_removed),
    host_powered_off = int(TextKey::err_host_powered_off),
    host_blocked = int(TextKey::err_host_blocked),
    host_no_service = int(TextKey::err_host_no_service),
    host_access_denied = int(TextKey::err_host_access_denied),
    host_adapter_error = int(TextKey::err_host_adapter_error),
    // General failures of a scan.
    discovery_failed = int(TextKey::err_discovery_failed),
    // Switching this computer's Bluetooth on was refused, or it did not come on.
    power_blocked = int(TextKey::err_power_blocked),
    power_denied = int(TextKey::err_power_denied),
    power_no_answer = int(TextKey::err_power_no_answer),
};

// The catalogue key that words `kind`.
[[nodiscard]] constexpr TextKey failure_key(FailureKind kind)
{
    return TextKey(int(kind));
}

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
