// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/bluez_error.h"

#include "bluetooth/bluez/vocabulary.h"

#include <QHash>

namespace {

// BlueZ uses its general "failed" error for several causes, so only the message tells them apart.
// The match is on the whole text; any other wording falls through to other.
BluezRefusal failed_with(const QString &message)
{
    if (message == bluez_error_name::connection_aborted_locally)
        return BluezRefusal::connect_aborted;
    if (message == bluez_error_name::already_in_progress)
        return BluezRefusal::busy;
    if (message == bluez_error_name::not_connected_text)
        return BluezRefusal::not_connected;
    return BluezRefusal::other;
}

} // namespace

// Errors that Qt has a type for are settled by the switch. BlueZ's own names have none and reach
// the name checks through default.
BluezRefusal refusal_of(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return BluezRefusal::no_reply;
    case QDBusError::UnknownObject:
    // A call to an object that has been dropped may be answered as an unknown method, so both
    // count as gone.
    case QDBusError::UnknownMethod:
        return BluezRefusal::object_gone;
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
        return BluezRefusal::no_service;
    case QDBusError::AccessDenied:
        return BluezRefusal::access_denied;
    default:
        break;
    }
    static const QHash<QString, BluezRefusal> by_name{
        {bluez_error_name::not_authorized, BluezRefusal::not_authorized},
        {bluez_error_name::blocked, BluezRefusal::blocked},
        {bluez_error_name::in_progress, BluezRefusal::in_progress},
        {bluez_error_name::not_connected, BluezRefusal::not_connected},
        {bluez_error_name::name_has_no_owner, BluezRefusal::no_service},
    };
    const QString name = error.name();
    if (const auto known = by_name.constFind(name); known != by_name.cend())
        return *known;
    // Kept out of the table because this name alone does not decide the result.
    if (name == bluez_error_name::failed)
        return failed_with(error.message());
    // Failures to start the service come under a family of names, so the prefix is compared, not
    // the whole name.
    if (name.startsWith(bluez_error_name::spawn_prefix) || name.startsWith(bluez_error_name::systemd_prefix))
        return BluezRefusal::no_service;
    return BluezRefusal::other;
}
