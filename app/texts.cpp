// SPDX-License-Identifier: MIT
#include "app/texts.h"

namespace {

// Holds the catalogue of English and Chinese texts as a compile-time table and turns a key, a
// language and arguments into a finished string. Two static assertions tie the table to the key
// enumeration, so a missing or misplaced row stops the build. The constructor decodes the table
// into one array for each language, and after that nothing writes to them, so lookups from several
// threads need no lock. A lookup picks the stored text by key and passes it through the
// placeholder filler, which keeps no state and also works on text from elsewhere.
struct Entry
{
    TextKey key;
    // Both texts are UTF-8 bytes, decoded once by the Texts constructor. A placeholder such as
    // {error} has to be spelt alike in both, because callers pass one set of arguments whatever
    // the language.
    const char *en;
    const char *zh;
};

// clang-format off
constexpr Entry rows[] = {
    {TextKey::title, "VELDRIX Bluetooth Config Tool", "VELDRIX蓝牙配置工具"},
    {TextKey::frame_list, "Device List (RSSI >= -70dB)", "设备列表 (RSSI >= -70dB)"},
    {TextKey::col_mac, "MAC Address / UUID", "MAC 地址 / UUID"},
    {TextKey::col_rssi, "Signal (dBm)", "信号 (dBm)"},
    {TextKey::col_name, "Bluetooth Name", "蓝牙名称"},
    {TextKey::btn_refresh, "Refresh Nearby Devices", "刷新附近设备"},
    {TextKey::frame_cmd, "Command Configuration", "指令配置"},
    {TextKey::col_cmd, "Command", "指令"},
    {TextKey::col_val, "Value", "值"},
    {TextKey::btn_send, "Send", "发送"},
    {TextKey::btn_sending, "Sending...", "发送中..."},
    {TextKey::btn_send_all, "Connect and Send All 3", "连接并连续发送3条"},
    {TextKey::btn_send_all_busy, "Processing...", "正在处理..."},
    {TextKey::frame_bt, "Bluetooth Info Update", "蓝牙信息修改区"},
    {TextKey::frame_manual, "Command Area", "指令配置区"},
    {TextKey::bt_name, "Bluetooth Name", "蓝牙名称"},
    {TextKey::max_volume, "Max Volume (8-30)", "最大音量 (8-30)"},
    {TextKey::use_pin, "Use 4-digit PIN", "使用4位数字密码"},
    {TextKey::btn_apply_bt, "Send Name, Pairing and Restart", "发送名称、配对模式并重启"},
    {TextKey::warn_pin, "Please enter a 4-digit PIN.", "请输入4位数字密码。"},
    {TextKey::warn_volume, "Please enter a max volume from 8 to 30.", "请输入 8 到 30 之间的最大音量。"},
    {TextKey::log_ready, "Ready. Please refresh device list first.", "程序就绪，请先刷新列表。"},
    {TextKey::log_scanning, "Scanning nearby devices...", "正在扫描附近设备..."},
    {TextKey::log_scan_done, "Scan complete, found {count} matching devices.", "扫描完成，发现 {count} 个符合条件的设备。"},
    {TextKey::log_scan_fail, "Scan failed: {error}", "扫描失败: {error}"},
    {TextKey::warn_select, "Please select a device from the list first.", "请先从列表中选择一个设备！"},
    {TextKey::warn_title, "Notice", "提示"},
    {TextKey::log_empty, "Nothing to send.", "没有要发送的内容。"},
    {TextKey::log_connecting, "Connecting to: {address}...", "正在连接: {address}..."},
    {TextKey::log_connected, "Connected, preparing to send commands...", "连接成功，准备下发指令..."},
    {TextKey::log_sent, "Sent: {cmd}", "已发送: {cmd}"},
    {TextKey::log_recv, "Reply: {data}", "设备回复: {data}"},
    {TextKey::log_listening, "Listening for device replies...", "正在监听设备回复..."},
    {TextKey::log_char, "Characteristic: {uuid} ({props})", "特征值: {uuid} ({props})"},
    {TextKey::log_listen_fail, "Reply listener failed on {uuid}: {error}", "监听 {uuid} 失败: {error}"},
    {TextKey::log_no_reply_char, "No notify/indicate/read characteristic found for replies.", "未发现可监听/可读取回复的特征值。"},
    {TextKey::log_done, "Command(s) completed, disconnecting.", "指令已执行完毕，正在断开连接。"},
    {TextKey::log_fail, "Operation failed: {error}", "操作失败: {error}"},
    {TextKey::lang_label, "Language:", "语言:"},
    // Failures that the program words itself (the platform's own texts are shown as it gives them).
    {TextKey::err_not_found, "Device {address} was not found nearby; it may be switched off or out of range.", "附近未找到设备 {address}，可能已关机或不在范围内。"},
    {TextKey::err_connect_timeout, "The device did not connect within {seconds} seconds", "设备未在 {seconds} 秒内完成连接"},
    {TextKey::err_no_answer, "The device did not answer in time", "设备未及时应答"},
    {TextKey::err_no_services, "The device's services were not discovered in time", "未能及时获取设备的服务"},
    {TextKey::err_no_disconnect, "The device did not disconnect in time", "设备未及时断开连接"},
    {TextKey::err_link_lost, "The device disconnected", "设备已断开连接"},
    {TextKey::err_no_characteristic, "Characteristic {uuid} was not found on the device", "设备上未找到特征值 {uuid}"},
    {TextKey::err_no_utf8, "The command holds a character that has no UTF-8 form", "指令中含有无法以 UTF-8 编码的字符"},
    {TextKey::err_discovery_unfinished, "Device discovery did not finish", "设备扫描未能结束"},
    {TextKey::err_write_failed, "Characteristic write failed", "特征值写入失败"},
    {TextKey::err_descriptor_write_failed, "Descriptor write failed", "描述符写入失败"},
    {TextKey::err_read_failed, "Characteristic read failed", "特征值读取失败"},
    {TextKey::err_paired_over_classic, "This unit is paired with this computer as an audio device, so Bluetooth connects it for sound only, where its settings cannot be reached; remove the unit in this computer's Bluetooth settings, configure it, then pair it again for sound.", "该设备已作为音频设备与本机配对，蓝牙只以音频方式连接它，无法访问其设置；请在本机蓝牙设置中删除该设备，完成配置后再重新配对以播放声音。"},
    {TextKey::err_unknown, "Unknown error", "未知错误"},
    // This computer's own Bluetooth, and the general failures a Bluetooth platform reports: each names what is
    // wrong on this side and what to do, whatever the unit.
    {TextKey::err_host_no_adapter, "No Bluetooth adapter was found on this computer; plug one in and try again.", "本机未找到蓝牙适配器，请插入蓝牙适配器后重试。"},
    {TextKey::err_host_adapter_removed, "This computer's Bluetooth adapter was removed; plug it back in and try again.", "本机的蓝牙适配器已被移除，请重新插入后重试。"},
    {TextKey::err_host_powered_off, "This computer's Bluetooth is turned off; turn it on in the system settings and try again.", "本机蓝牙已关闭，请在系统设置中打开蓝牙后重试。"},
    {TextKey::err_host_blocked, "This computer's Bluetooth is blocked by its radio switch (airplane mode or rfkill); unblock it and try again.", "本机蓝牙被无线开关禁用（飞行模式或 rfkill），请解除禁用后重试。"},
    {TextKey::err_host_no_service, "The Bluetooth service (bluetoothd) is not running on this computer; start it (systemctl start bluetooth) and try again.", "本机的蓝牙服务（bluetoothd）未运行，请启动该服务（systemctl start bluetooth）后重试。"},
    {TextKey::err_host_access_denied, "This computer's system bus does not let this user use Bluetooth (access denied); ask the administrator for access.", "本机系统总线不允许当前用户使用蓝牙（拒绝访问），请联系管理员开通权限。"},
    {TextKey::err_host_adapter_error, "This computer's Bluetooth adapter reported an error; check it and try again.", "本机蓝牙适配器出错，请检查后重试。"},
    {TextKey::err_discovery_failed, "Device discovery failed", "设备扫描失败"},
    // Offered when a scan or a delivery found this computer's Bluetooth off; a refusal says why and what to do.
    {TextKey::ask_power_title, "Bluetooth is off", "蓝牙已关闭"},
    {TextKey::ask_power_text, "This computer's Bluetooth is turned off. Switch it on and go on?", "本机蓝牙已关闭。是否打开蓝牙并继续？"},
    {TextKey::btn_switch_on, "Switch on", "打开"},
    {TextKey::btn_cancel, "Cancel", "取消"},
    {TextKey::log_powered_on, "Bluetooth is on.", "蓝牙已打开。"},
    {TextKey::log_power_fail, "Bluetooth could not be switched on: {error}", "无法打开蓝牙: {error}"},
    {TextKey::err_power_blocked, "the radio switch holds it off (airplane mode or rfkill); leave airplane mode or run rfkill unblock bluetooth, then try again.", "无线开关禁用了蓝牙（飞行模式或 rfkill），请退出飞行模式或运行 rfkill unblock bluetooth 后重试。"},
    {TextKey::err_power_denied, "this user is not allowed to switch it on; ask the administrator.", "当前用户无权打开蓝牙，请联系管理员。"},
    {TextKey::err_power_no_answer, "it did not come on in time; try again.", "蓝牙未能及时打开，请重试。"},
};
// clang-format on

// One row for each key, in the order of the keys, so that a key is its row's index.
constexpr bool rows_follow_keys()
{
    // Runs during compilation, where reading past the end of the table is an error in itself, so a
    // table that is too short cannot pass unnoticed.
    for (int i = 0; i < text_key_count; ++i) {
        if (rows[i].key != TextKey(i))
            return false;
    }
    return true;
}
// Checks the size ahead of the order, so that a forgotten row is reported in these words. Rows
// beyond the last key are caught only here, since the order check stops at the key count.
static_assert(std::size(rows) == std::size_t(text_key_count), "the catalogue has one row for each key");
static_assert(rows_follow_keys(), "the catalogue's rows are in the order of the keys");

} // namespace

Texts::Texts()
{
    // The assertions above guarantee that the keys run from 0 to the key count less one, each
    // once, so every slot of both arrays is filled and no index falls outside them.
    for (const Entry &entry : rows) {
        en_[std::size_t(entry.key)] = QString::fromUtf8(entry.en);
        zh_[std::size_t(entry.key)] = QString::fromUtf8(entry.zh);
    }
}

// The reference points into this object's own array and is valid only as long as the Texts object
// lives. Any language other than Chinese gets the English text, and a key outside the enumeration
// makes at() throw std::out_of_range.
const QString &Texts::raw(Lang lang, TextKey key) const
{
    return (lang == Lang::zh ? zh_ : en_).at(std::size_t(key));
}

QString Texts::lookup(Lang lang, TextKey key, const TextArgs &args) const
{
    return substitute(raw(lang, key), args);
}

// With the text "Sent: {cmd}" and cmd given as "BTPIN&2957", the braces are found at 6 and 10, the
// name is the 3 characters from 7, and the result is "Sent: BTPIN&2957" with the scan resuming at
// 11, the end.
QString substitute(const QString &text, const TextArgs &args)
{
    QString out;
    // Only a starting size: the result grows past it when the arguments are longer than their
    // placeholders.
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u'{', pos);
        if (open < 0)
            break;
        // The search starts after the opening brace, so the name's length below is never negative;
        // "{}" gives an empty name. With no closing brace left, no further placeholder can be
        // complete, and the rest is copied as it stands.
        const qsizetype close = text.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        // Names are compared exactly, including case, and the first of several arguments with the
        // same name wins.
        const auto arg = std::find_if(args.cbegin(), args.cend(), [&](const TextArg &a) { return a.first == name; });
        out += QStringView(text).mid(pos, open - pos);
        if (arg != args.cend()) {
            out += arg->second;
            pos = close + 1;
        } else {
            // Only the brace is copied, and the scan goes on right behind it rather than behind
            // the closing one. In "{a{b}" the first name read is "a{b", which matches nothing, yet
            // {b} is still found and filled on the next turn.
            out += u'{';
            pos = open + 1;
        }
    }
    // Copies what follows the last placeholder handled, or the whole text if it had none; when the
    // scan ended exactly at the end, this adds nothing.
    out += QStringView(text).mid(pos);
    return out;
}
