// SPDX-License-Identifier: MIT
#pragma once

// The names of the program's texts, so that the compiler checks every one. Their words, in both
// languages, are the catalogue in app/texts.cpp, which has one row for each key below.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>
#include <utility>

namespace catalogue {
Q_NAMESPACE

// The two languages, in the order of the language selector's choices.
enum class Lang { en, zh };
Q_ENUM_NS(Lang)

enum class TextKey {
    // The window, its frames and fields, the warnings and the log.
    title,
    frame_list,
    col_mac,
    col_rssi,
    col_name,
    btn_refresh,
    frame_cmd,
    col_cmd,
    col_val,
    btn_send,
    btn_sending,
    btn_send_all,
    btn_send_all_busy,
    frame_bt,
    frame_manual,
    bt_name,
    max_volume,
    use_pin,
    btn_apply_bt,
    warn_pin,
    warn_volume,
    log_ready,
    log_scanning,
    log_scan_done,
    log_scan_fail,
    warn_select,
    warn_title,
    log_empty,
    log_connecting,
    log_connected,
    log_sent,
    log_recv,
    log_listening,
    log_char,
    log_listen_fail,
    log_no_reply_char,
    log_done,
    log_fail,
    lang_label,
    // Failures that the program words itself.
    err_not_found,
    err_connect_timeout,
    err_no_answer,
    err_no_services,
    err_no_disconnect,
    err_link_lost,
    err_no_characteristic,
    err_no_utf8,
    err_discovery_unfinished,
    err_write_failed,
    err_descriptor_write_failed,
    err_read_failed,
    err_paired_over_classic,
    err_unknown,
    // This computer's own Bluetooth, and the general failures a Bluetooth platform reports.
    err_host_no_adapter,
    err_host_adapter_removed,
    err_host_powered_off,
    err_host_blocked,
    err_host_no_service,
    err_host_access_denied,
    err_host_adapter_error,
    err_discovery_failed,
    // Switching this computer's Bluetooth on after a scan or a delivery found it off.
    ask_power_title,
    ask_power_text,
    btn_switch_on,
    btn_cancel,
    log_powered_on,
    log_power_fail,
    err_power_blocked,
    err_power_denied,
    err_power_no_answer,
    count_ // not a key: how many there are
};
Q_ENUM_NS(TextKey)

inline constexpr int text_key_count = int(TextKey::count_);

// The few words shown the same in both languages, outside the table.
namespace fixed_text {
// The language selector's choices, in the order of Lang.
inline constexpr QStringView english = u"English";
inline constexpr QStringView chinese = u"中文";
// The name shown for a device that advertises none.
inline constexpr QStringView unknown_device = u"未知设备";
// A reply without bytes.
inline constexpr QStringView empty_reply = u"(empty)";
} // namespace fixed_text

} // namespace catalogue

// One named argument of a text: {"count", "3"} fills the placeholder "{count}".
using TextArg = std::pair<QString, QString>;
using TextArgs = QList<TextArg>;

using catalogue::Lang;
using catalogue::text_key_count;
using catalogue::TextKey;
namespace fixed_text = catalogue::fixed_text;
