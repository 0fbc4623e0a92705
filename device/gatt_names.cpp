// SPDX-License-Identifier: MIT
#include "device/gatt_names.h"

QString uuid_text(const QBluetoothUuid &uuid)
{
    // QUuid puts braces around its text by default; they are dropped so that the result compares
    // equal to plain UUID strings.
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

QStringList property_names(QLowEnergyCharacteristic::PropertyTypes properties)
{
    using P = QLowEnergyCharacteristic;
    // The table's order is the order of the result, whatever the bits: Notify and Read set
    // together give "read", "notify".
    static const std::pair<P::PropertyType, const char16_t *> names[] = {
        {P::Broadcasting, u"broadcast"},
        {P::Read, u"read"},
        {P::WriteNoResponse, u"write-without-response"},
        {P::Write, u"write"},
        {P::Notify, u"notify"},
        {P::Indicate, u"indicate"},
        {P::WriteSigned, u"authenticated-signed-writes"},
        {P::ExtendedProperty, u"extended-properties"},
    };
    QStringList out;
    for (const auto &[flag, name] : names) {
        // Flags are tested one by one, so a characteristic without properties gives an empty list.
        if (properties.testFlag(flag))
            out.append(QString::fromUtf16(name));
    }
    return out;
}

// Needs only the enum, so the failures carry no arguments and no platform text; failure_text words
// them from the catalogue.
BleError service_error(QLowEnergyService::ServiceError error)
{
    // BlueZ's own message does not reach us through Qt.
    switch (error) {
    // These two say nothing about the cause and share the general failure at the end, as would a
    // value the switch does not list.
    case QLowEnergyService::NoError:
    case QLowEnergyService::UnknownError:
        break;
    case QLowEnergyService::OperationError:
        return BleError(FailureKind::gatt_state);
    case QLowEnergyService::CharacteristicWriteError:
        return BleError(FailureKind::write_failed);
    case QLowEnergyService::DescriptorWriteError:
        return BleError(FailureKind::descriptor_write_failed);
    case QLowEnergyService::CharacteristicReadError:
        return BleError(FailureKind::read_failed);
    case QLowEnergyService::DescriptorReadError:
        return BleError(FailureKind::descriptor_read_failed);
    }
    return BleError(FailureKind::gatt_unknown);
}

// Takes the controller rather than its error code, because the state and the remote address matter
// too. Call it while the controller is still in the state in which the error arose.
BleError controller_error(const QLowEnergyController &controller)
{
    using C = QLowEnergyController;
    switch (controller.error()) {
    case C::NoError:
        // The attempt ended without a reason given.
        return BleError(FailureKind::connection_failed);
    case C::UnknownError:
        // BlueZ's refusal of Connect (its message reaches only Qt's debug log) comes as this.
        if (controller.state() == C::ConnectingState)
            return BleError(FailureKind::connection_failed);
        // Outside connecting, nothing more is known. With no platform text given, failure_text
        // falls back on the catalogue's wording for this kind.
        return BleError(FailureKind::platform);
    // The address fills the placeholder "{address}" in the text.
    case C::UnknownRemoteDeviceError:
        return BleError(FailureKind::not_found, {{QStringLiteral("address"), controller.remoteAddress().toString()}});
    case C::NetworkError:
        return BleError(FailureKind::link_error);
    case C::InvalidBluetoothAdapterError:
        return BleError(FailureKind::host_no_adapter);
    case C::ConnectionError:
        return BleError(FailureKind::connection_failed);
    case C::RemoteHostClosedError:
        return BleError(FailureKind::link_lost);
    case C::AuthorizationError:
        return BleError(FailureKind::authorization);
    case C::MissingPermissionsError:
        return BleError(FailureKind::host_no_permission);
    // Has no kind of its own and ends in the general failure below.
    case C::AdvertisingError:
        break;
    }
    // The number of Qt's error code goes into the text, so that even an unlisted error can be told
    // from others.
    return BleError(FailureKind::controller, {{QStringLiteral("code"), QString::number(int(controller.error()))}});
}

// The same code can mean different things before and after the start, which Qt does not tell;
// SharedDiscovery passes `running` as false while its agent's start() is under way.
BleError discovery_error(QBluetoothDeviceDiscoveryAgent::Error error, bool running)
{
    using D = QBluetoothDeviceDiscoveryAgent;
    switch (error) {
    case D::NoError:
    case D::UnknownError:
        break;
    case D::InputOutputError:
        // On BlueZ, Qt's "Cannot find valid Bluetooth adapter." when starting; later, the adapter
        // changed under the running discovery (it was removed, say).
        return BleError(running ? FailureKind::host_adapter_error : FailureKind::host_no_adapter);
    case D::PoweredOffError:
        return BleError(FailureKind::host_powered_off);
    case D::InvalidBluetoothAdapterError:
        return BleError(FailureKind::host_no_adapter);
    // Whether the platform or just the discovery method is unsupported, the user gets the same
    // text.
    case D::UnsupportedPlatformError:
    case D::UnsupportedDiscoveryMethod:
        return BleError(FailureKind::host_unsupported);
    case D::LocationServiceTurnedOffError:
        return BleError(FailureKind::host_location_off);
    case D::MissingPermissionsError:
        return BleError(FailureKind::host_no_permission);
    }
    // Reached for an unknown error, and for NoError should a caller pass it.
    return BleError(FailureKind::discovery_failed);
}
