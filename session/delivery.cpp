// SPDX-License-Identifier: MIT
#include "rules/command_set.h"
#include "rules/unit_uuids.h"
#include "session/device_session.h"
#include "session/failure_text.h"
#include "session/reply_lines.h"
#include "session/stdout_bell.h"
#include "tasks/pause.h"
#include "tasks/plumbing.h"
#include "tasks/trace.h"

#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {

constexpr auto connection_limit = 10000ms;
constexpr auto pause_after_write = 800ms;
constexpr auto final_listening = 2000ms;

QCoro::Task<> write_command(BleLink &link, const QString &command, bool with_response)
{
    const std::optional<QByteArray> bytes = encode_command(command);
    if (!bytes)
        throw BleError(FailureKind::no_utf8);
    co_await link.write(CHAR_UUID, *bytes, with_response);
}

} // namespace

QCoro::Task<> DeviceSession::_connect_and_send(QString address, QStringList commands, ActionButton button)
{
    report(&DeviceSession::delivery_started, button);
    std::optional<BleError> failure;
    // The button comes back on every way out.
    const auto announce_end =
        qScopeGuard([this, button, &failure] { report(&DeviceSession::delivery_ended, button, !failure.has_value()); });

    qCDebug(trace_session) << "delivery to" << address << "of" << commands.size() << "command(s) begins";
    narrator_.log(narrator_.t(TextKey::log_connecting, {{QStringLiteral("address"), address}}));
    // Services after the unit's own one are discovered only when the delivery would use them.
    Attempt<std::unique_ptr<BleLink>> connected =
        co_await attempted([&] { return platform_->connect(address, connection_limit, &delivery_services_settled); });
    std::unique_ptr<BleLink> link = std::move(connected.value);
    failure = connected.failure;
    if (!failure) {
        qCDebug(trace_session) << "connected;" << link->services().size() << "service(s) known";
        narrator_.log(narrator_.t(TextKey::log_connected));
        const Attempt<void> sent = co_await attempted([&] { return send_over(*link, commands); });
        failure = sent.failure;
    }
    if (link) {
        qCDebug(trace_session) << "releasing the link";
        const Attempt<void> released = co_await attempted([&] { return link->disconnect(); });
        // After a completed delivery a failed release is reported; after a failure it adds nothing.
        if (!failure)
            failure = released.failure;
    }
    link.reset();
    qCDebug(trace_session) << "delivery ends" << (failure ? "with a failure:" : "completed")
                           << (failure ? QString::fromStdString(failure->what()) : QString());
    if (failure) {
        narrator_.log(narrator_.t(TextKey::log_fail, {{QStringLiteral("error"), failure_text(*failure, narrator_)}}));
        if (failure->kind() == FailureKind::host_powered_off)
            report(&DeviceSession::powered_off_met, UserRequest::delivery(address, commands, button));
    }
}

QCoro::Task<> DeviceSession::send_over(BleLink &link, const QStringList &commands)
{
    const std::optional<CharacteristicInfo> command_char = link.find_characteristic(CHAR_UUID);
    const bool write_with_response = command_char && command_char->properties.contains(QStringLiteral("write"));

    const ReplyChannels channels = get_reply_characteristics(link.services(), narrator_);
    qCDebug(trace_session) << "command characteristic" << (command_char ? "found" : "missing")
                           << (write_with_response ? "(write with response)" : "(write without response)")
                           << "; notify on" << channels.notify_uuids << "; read" << channels.read_uuids;
    QStringList notify_started;
    for (const QString &uuid : channels.notify_uuids) {
        const Attempt<void> subscribed = co_await attempted(
            [&] { return link.subscribe(uuid, [this, uuid](const QByteArray &payload) { on_reply(uuid, payload); }); });
        if (subscribed.failure)
            log_listen_failure(uuid, *subscribed.failure);
        else
            notify_started.append(uuid);
    }
    if (!notify_started.isEmpty())
        narrator_.log(narrator_.t(TextKey::log_listening));
    else if (channels.read_uuids.isEmpty())
        narrator_.log(narrator_.t(TextKey::log_no_reply_char));

    for (const QString &command : std::as_const(commands)) {
        qCDebug(trace_session) << "writing" << masked_for_log(command);
        co_await write_command(link, command, write_with_response);
        narrator_.log(narrator_.t(TextKey::log_sent, {{QStringLiteral("cmd"), masked_for_log(command)}}));
        co_await pause_(pause_after_write);
        for (const QString &uuid : channels.read_uuids) {
            const Attempt<QByteArray> read = co_await attempted([&] { return link.read(uuid); });
            if (read.failure)
                log_listen_failure(uuid, *read.failure);
            else if (!read.value.isEmpty())
                narrator_.log(reply_line(narrator_, uuid, read.value));
        }
    }

    if (!notify_started.isEmpty()) {
        qCDebug(trace_session) << "listening" << final_listening.count() << "ms more";
        co_await pause_(final_listening);
        // Ending a subscription may fail on a link that is going away; nothing to report.
        for (const QString &uuid : std::as_const(notify_started)) {
            (void)co_await attempted([&] { return link.unsubscribe(uuid); });
        }
    }

    narrator_.log(narrator_.t(TextKey::log_done));
    ring_bell();
}

void DeviceSession::log_listen_failure(const QString &uuid, const BleError &failure)
{
    narrator_.log(
        narrator_.t(TextKey::log_listen_fail,
                    {{QStringLiteral("uuid"), uuid}, {QStringLiteral("error"), failure_text(failure, narrator_)}}));
}

void DeviceSession::on_reply(const QString &uuid, const QByteArray &payload)
{
    narrator_.log(reply_line(narrator_, uuid, payload));
}
