// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// BlueZ's D-Bus names as its doc/ folder spells them (org.bluez.Adapter1(5) and the rest), and the
// freedesktop interfaces it speaks through: the one place of this program that writes them.

inline const QString bluez_service = QStringLiteral("org.bluez");

// Interfaces.
inline const QString adapter_interface = QStringLiteral("org.bluez.Adapter1");
inline const QString device_interface = QStringLiteral("org.bluez.Device1");
inline const QString service_interface = QStringLiteral("org.bluez.GattService1");
inline const QString characteristic_interface = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString descriptor_interface = QStringLiteral("org.bluez.GattDescriptor1");
inline const QString object_manager_interface = QStringLiteral("org.freedesktop.DBus.ObjectManager");
inline const QString properties_interface = QStringLiteral("org.freedesktop.DBus.Properties");

namespace bluez_method {
inline const QString get_managed_objects = QStringLiteral("GetManagedObjects");
inline const QString set = QStringLiteral("Set"); // of properties_interface
inline const QString get_all = QStringLiteral("GetAll");
inline const QString set_discovery_filter = QStringLiteral("SetDiscoveryFilter");
inline const QString start_discovery = QStringLiteral("StartDiscovery");
inline const QString stop_discovery = QStringLiteral("StopDiscovery");
inline const QString connect = QStringLiteral("Connect");
inline const QString disconnect = QStringLiteral("Disconnect");
inline const QString start_notify = QStringLiteral("StartNotify");
inline const QString stop_notify = QStringLiteral("StopNotify");
inline const QString read_value = QStringLiteral("ReadValue");
inline const QString write_value = QStringLiteral("WriteValue");
} // namespace bluez_method

namespace bluez_signal {
inline const QString interfaces_added = QStringLiteral("InterfacesAdded");
inline const QString interfaces_removed = QStringLiteral("InterfacesRemoved");
inline const QString properties_changed = QStringLiteral("PropertiesChanged");
} // namespace bluez_signal

namespace bluez_property {
// Adapter1
inline const QString powered = QStringLiteral("Powered");
inline const QString power_state = QStringLiteral("PowerState"); // since BlueZ 5.61
inline const QString discovering = QStringLiteral("Discovering");
// Device1
inline const QString address = QStringLiteral("Address");
inline const QString name = QStringLiteral("Name");
inline const QString alias = QStringLiteral("Alias");
inline const QString rssi = QStringLiteral("RSSI");
inline const QString connected = QStringLiteral("Connected");
inline const QString services_resolved = QStringLiteral("ServicesResolved");
inline const QString paired = QStringLiteral("Paired");
// GattService1, GattCharacteristic1
inline const QString uuid = QStringLiteral("UUID");
inline const QString flags = QStringLiteral("Flags");
inline const QString value = QStringLiteral("Value");
} // namespace bluez_property

// Values and option names BlueZ takes or shows.
namespace bluez_value {
inline const QString power_off_blocked = QStringLiteral("off-blocked"); // PowerState: rfkill holds it off
inline const QString flag_read = QStringLiteral("read");
inline const QString filter_transport = QStringLiteral("Transport"); // SetDiscoveryFilter's option
inline const QString transport_le = QStringLiteral("le");
inline const QString write_type = QStringLiteral("type"); // WriteValue's option
inline const QString write_request = QStringLiteral("request");
inline const QString write_command = QStringLiteral("command");
inline const QString device_path_part = QStringLiteral("/dev_"); // a device's path below its adapter's
inline const QString adapter_name_prefix = QStringLiteral("hci");
} // namespace bluez_value

// The errors BlueZ and the bus answer with that this program tells apart (bluez_error.h names them).
namespace bluez_error_name {
inline const QString failed = QStringLiteral("org.bluez.Error.Failed");
inline const QString not_authorized = QStringLiteral("org.bluez.Error.NotAuthorized");
inline const QString blocked = QStringLiteral("org.bluez.Error.Blocked");
inline const QString in_progress = QStringLiteral("org.bluez.Error.InProgress");
inline const QString not_connected = QStringLiteral("org.bluez.Error.NotConnected");
inline const QString name_has_no_owner = QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
// D-Bus activation that found nothing to start: the bus's spawn errors, or systemd without an
// (enabled) unit for the service ("org.freedesktop.systemd1.NoSuchUnit").
inline const QString spawn_prefix = QStringLiteral("org.freedesktop.DBus.Error.Spawn.");
inline const QString systemd_prefix = QStringLiteral("org.freedesktop.systemd1.");
// org.bluez.Error.Failed's messages: strerror() texts and BlueZ's own reasons.
inline const QString connection_aborted_locally = QStringLiteral("le-connection-abort-by-local");
inline const QString already_in_progress = QStringLiteral("Operation already in progress");
inline const QString not_connected_text = QStringLiteral("Not connected");
} // namespace bluez_error_name
