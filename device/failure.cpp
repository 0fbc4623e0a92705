// SPDX-License-Identifier: MIT
#include "device/failure.h"

BleError::BleError(FailureKind kind, TextArgs args, const QString &platform_text)
    : std::runtime_error(platform_text.isEmpty() ? failure_key(kind).toStdString() : platform_text.toStdString()),
      kind_(kind), args_(std::move(args)), platform_text_(platform_text)
{ }

QString failure_key(FailureKind kind)
{
    switch (kind) {
    case FailureKind::platform:
        break;
    case FailureKind::not_found:
        return QStringLiteral("err_not_found");
    case FailureKind::connect_timeout:
        return QStringLiteral("err_connect_timeout");
    case FailureKind::no_answer:
        return QStringLiteral("err_no_answer");
    case FailureKind::no_services:
        return QStringLiteral("err_no_services");
    case FailureKind::no_disconnect:
        return QStringLiteral("err_no_disconnect");
    case FailureKind::link_lost:
        return QStringLiteral("err_link_lost");
    case FailureKind::no_characteristic:
        return QStringLiteral("err_no_characteristic");
    case FailureKind::no_notification_descriptor:
        return QStringLiteral("err_no_notification_descriptor");
    case FailureKind::no_utf8:
        return QStringLiteral("err_no_utf8");
    case FailureKind::discovery_unfinished:
        return QStringLiteral("err_discovery_unfinished");
    case FailureKind::gatt_state:
        return QStringLiteral("err_gatt_state");
    case FailureKind::write_failed:
        return QStringLiteral("err_write_failed");
    case FailureKind::descriptor_write_failed:
        return QStringLiteral("err_descriptor_write_failed");
    case FailureKind::read_failed:
        return QStringLiteral("err_read_failed");
    case FailureKind::descriptor_read_failed:
        return QStringLiteral("err_descriptor_read_failed");
    case FailureKind::gatt_unknown:
        return QStringLiteral("err_gatt_unknown");
    case FailureKind::paired_over_classic:
        return QStringLiteral("err_paired_over_classic");
    case FailureKind::host_no_adapter:
        return QStringLiteral("err_host_no_adapter");
    case FailureKind::host_adapter_removed:
        return QStringLiteral("err_host_adapter_removed");
    case FailureKind::host_powered_off:
        return QStringLiteral("err_host_powered_off");
    case FailureKind::host_blocked:
        return QStringLiteral("err_host_blocked");
    case FailureKind::host_no_service:
        return QStringLiteral("err_host_no_service");
    case FailureKind::host_access_denied:
        return QStringLiteral("err_host_access_denied");
    case FailureKind::host_adapter_error:
        return QStringLiteral("err_host_adapter_error");
    case FailureKind::host_unsupported:
        return QStringLiteral("err_host_unsupported");
    case FailureKind::host_location_off:
        return QStringLiteral("err_host_location_off");
    case FailureKind::host_no_permission:
        return QStringLiteral("err_host_no_permission");
    case FailureKind::discovery_failed:
        return QStringLiteral("err_discovery_failed");
    case FailureKind::connection_failed:
        return QStringLiteral("err_connection_failed");
    case FailureKind::link_error:
        return QStringLiteral("err_link_error");
    case FailureKind::authorization:
        return QStringLiteral("err_authorization");
    case FailureKind::controller:
        return QStringLiteral("err_controller");
    }
    // The platform failed without a word of its own.
    return QStringLiteral("err_unknown");
}

QString failure_text(const BleError &error, const Narrator &narrator)
{
    if (!error.platform_text().isEmpty())
        return error.platform_text();
    return narrator.t(failure_key(error.kind()), error.args());
}
