# SPDX-License-Identifier: MIT
'''D-Bus names of bluetoothd and of the bed's control interface, the unit's object paths and
UUIDs, its first name, and the errors the unit answers with.'''

import dbus.exceptions

BLUEZ = 'org.bluez'
OM_IFACE = 'org.freedesktop.DBus.ObjectManager'
PROPS_IFACE = 'org.freedesktop.DBus.Properties'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
GATT_MANAGER_IFACE = 'org.bluez.GattManager1'
ADV_MANAGER_IFACE = 'org.bluez.LEAdvertisingManager1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHRC_IFACE = 'org.bluez.GattCharacteristic1'
ADV_IFACE = 'org.bluez.LEAdvertisement1'
AGENT_IFACE = 'org.bluez.Agent1'
AGENT_MANAGER_IFACE = 'org.bluez.AgentManager1'
AGENT_PATH = '/org/veldrix/agent'
PROFILE_IFACE = 'org.bluez.Profile1'
PROFILE_MANAGER_IFACE = 'org.bluez.ProfileManager1'
SOUND_PROFILE_PATH = '/org/veldrix/sound'
# A classic Bluetooth profile that stands in for the audio ones (A2DP needs a media stack the guest
# has not): like them it connects by itself when the computer connects to the unit over BR/EDR.
SOUND_PROFILE_UUID = '5e1d0000-7a3b-4c2d-9e8f-00000000a2d9'
CONTROL_NAME = 'org.veldrix.Bed'
CONTROL_IFACE = 'org.veldrix.Bed.Unit'
CONTROL_PATH = '/unit'

SERVICE_UUID = '0000ae00-0000-1000-8000-00805f9b34fb'
COMMAND_UUID = '0000ae01-0000-1000-8000-00805f9b34fb'
REPLY_UUID = '0000ae02-0000-1000-8000-00805f9b34fb'
DEVICE_INFO_UUID = '0000180a-0000-1000-8000-00805f9b34fb'
MANUFACTURER_UUID = '00002a29-0000-1000-8000-00805f9b34fb'

APP_PATH = '/org/veldrix/unit'
# The unit's two advertisements: a refresh registers the one before it unregisters the other.
ADV_PATHS = ('/org/veldrix/unit/advertisement0', '/org/veldrix/unit/advertisement1')
UNIT_NAME = 'VELDRIX BED UNIT'


class NotSupported(dbus.exceptions.DBusException):
    _dbus_error_name = 'org.bluez.Error.NotSupported'


class Failed(dbus.exceptions.DBusException):
    _dbus_error_name = 'org.veldrix.Bed.Error.Failed'
