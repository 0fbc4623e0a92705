# SPDX-License-Identifier: MIT
'''D-Bus names of bluetoothd and of the control interface, and the UUIDs everyone uses.'''

import dbus.exceptions

BUS_NAME = 'org.bluez'
BLUEZ_MOCK_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DESC_IFACE = 'org.bluez.GattDescriptor1'

ERR = 'org.bluez.Error.'            # what bluetoothd answers with
MOCK_ERR = 'org.bluez.Mock.Error.'  # what the control interface answers with


def error(name, message):
    '''A D-Bus error to raise or to answer a call with.'''
    return dbus.exceptions.DBusException(message, name=name)


def uuid16(short):
    '''The full UUID of a 16-bit Bluetooth UUID.'''
    return f'0000{short:04x}-0000-1000-8000-00805f9b34fb'


GAP_SERVICE = uuid16(0x1800)
GATT_SERVICE = uuid16(0x1801)
CCCD = uuid16(0x2902)
