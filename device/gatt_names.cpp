// SPDX-License-Identifier: MIT
#include "device/gatt_names.h"

QString uuid_text(const QBluetoothUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

QStringList property_names(QLowEnergyCharacteristic::PropertyTypes properties)
{
    using P = QLowEnergyCharacteristic;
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
        if (properties.testFlag(flag))
            out.append(QString::fromUtf16(name));
    }
    return out;
}

BleError service_error(QLowEnergyService::ServiceError error)
{
    // BlueZ's own message does not reach us through Qt.
    switch (error) {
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

BleError controller_error(const QLowEnergyController &controller)
{
    // Qt's own text when it has one; the code otherwise.
    return BleError(FailureKind::controller, {{QStringLiteral("code"), QString::number(int(controller.error()))}},
                    controller.errorString());
}
