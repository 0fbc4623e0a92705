// SPDX-License-Identifier: MIT
#include "device/bluez_connect.h"

#include "device/bluez_objects.h"
#include "device/pause.h"
#include "device/trace.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

using namespace std::chrono_literals;

namespace {

const QString device_interface = QStringLiteral("org.bluez.Device1");
// Between two attempts, so that an attempt that still holds the device can end.
constexpr auto retry_pause = 250ms;

bool passes(const QDBusError &error)
{
    const QString name = error.name();
    if (name == QStringLiteral("org.bluez.Error.InProgress"))
        return true;
    return name == QStringLiteral("org.bluez.Error.Failed")
        && (error.message() == QStringLiteral("le-connection-abort-by-local")
            || error.message() == QStringLiteral("Operation already in progress"));
}

QDBusMessage device_call(const QString &path, const QString &method)
{
    return QDBusMessage::createMethodCall(bluez_service, path, device_interface, method);
}

} // namespace

QCoro::Task<bool> connect_through_bluez(QBluetoothAddress local, QBluetoothAddress remote, QDeadlineTimer deadline)
{
    const ObjectMap objects = co_await bluez_objects();
    const QString path = bluez_device_path(objects, local, remote);
    if (path.isEmpty() || !objects.contains(QDBusObjectPath(path)))
        throw BleError(FailureKind::not_found, {{QStringLiteral("address"), remote.toString()}});

    while (deadline.remainingTime() > 0) {
        QDBusPendingCall call = QDBusConnection::systemBus().asyncCall(
            device_call(path, QStringLiteral("Connect")), int(std::max<qint64>(deadline.remainingTime(), 1)));
        co_await call;
        if (!call.isError())
            co_return true;
        if (deadline.hasExpired())
            break;
        qCDebug(trace_link) << remote.toString() << ": BlueZ refused Connect:" << call.error().name()
                            << call.error().message();
        if (!passes(call.error()))
            throw bluez_failure(FailureKind::platform, call.error());
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        co_await pause_for(std::min<std::chrono::milliseconds>(retry_pause, left));
    }
    // Out of time: an attempt that BlueZ may still be making is called off.
    QDBusConnection::systemBus().asyncCall(device_call(path, QStringLiteral("Disconnect")));
    co_return false;
}
