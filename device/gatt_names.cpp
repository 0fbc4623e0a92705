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

QString service_error_text(QLowEnergyService::ServiceError error)
{
    // Qt reports GATT failures as an enum only; BlueZ's own message does not reach us.
    switch (error) {
    case QLowEnergyService::NoError:
        return QStringLiteral("No error");
    case QLowEnergyService::OperationError:
        return QStringLiteral("GATT operation not possible in the current state");
    case QLowEnergyService::CharacteristicWriteError:
        return QStringLiteral("Characteristic write failed");
    case QLowEnergyService::DescriptorWriteError:
        return QStringLiteral("Descriptor write failed");
    case QLowEnergyService::CharacteristicReadError:
        return QStringLiteral("Characteristic read failed");
    case QLowEnergyService::DescriptorReadError:
        return QStringLiteral("Descriptor read failed");
    case QLowEnergyService::UnknownError:
        break;
    }
    return QStringLiteral("Unknown GATT error");
}

QString controller_error_text(const QLowEnergyController &controller)
{
    const QString text = controller.errorString();
    if (!text.isEmpty())
        return text;
    return QStringLiteral("Bluetooth LE controller error %1").arg(int(controller.error()));
}
