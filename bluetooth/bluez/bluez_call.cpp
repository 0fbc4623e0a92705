// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/bluez_call.h"

#include "bluetooth/bluez/object_view.h"

#include <QDBusConnection>
#include <QDBusPendingCall>

QDBusPendingCall bluez_call(const QString &path, const QString &interface, const QString &method,
                            const QVariantList &arguments, int limit_ms)
{
    QDBusMessage request = QDBusMessage::createMethodCall(bluez_service, path, interface, method);
    request.setArguments(arguments);
    return QDBusConnection::systemBus().asyncCall(request, limit_ms);
}

BleError bluez_failure(FailureKind kind, const QDBusError &error)
{
    return BleError(kind, {}, error.message().isEmpty() ? error.name() : error.message());
}

QString device_path(const QString &adapter_path, const QString &address)
{
    return adapter_path + QStringLiteral("/dev_") + address.toUpper().replace(u':', u'_');
}
