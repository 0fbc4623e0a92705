// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/bluez_call.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <algorithm>

using namespace std::chrono_literals;

QDBusPendingCall bluez_call(const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments, std::chrono::milliseconds limit)
{
    QDBusMessage request = QDBusMessage::createMethodCall(bluez_service, path, interface, method);
    request.setArguments(arguments);
    // The bus takes 0 and less for its own default of 25 s.
    return QDBusConnection::systemBus().asyncCall(request, int(std::max(limit, 1ms).count()));
}

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::max(std::chrono::milliseconds(deadline.remainingTime()), 0ms);
}

BleError bluez_failure(FailureKind kind, const QDBusError &error)
{
    return BleError(kind, {}, error.message().isEmpty() ? error.name() : error.message());
}

QString device_path(const QString &adapter_path, const QString &address)
{
    return adapter_path + bluez_value::device_path_part + address.toUpper().replace(u':', u'_');
}
