# SPDX-License-Identifier: MIT
'''The unit's GATT application: its service with the command and reply characteristics, and a
Device Information service. A write to the command characteristic goes to the unit passed in.'''

import dbus
import dbus.service

from .calls import log
from .names import (APP_PATH, CHRC_IFACE, COMMAND_UUID, DEVICE_INFO_UUID, MANUFACTURER_UUID, OM_IFACE,
                    PROPS_IFACE, REPLY_UUID, SERVICE_IFACE, SERVICE_UUID, NotSupported)


class Characteristic(dbus.service.Object):
    def __init__(self, bus, path, service_path, uuid, flags):
        self.path = path
        self.service_path = service_path
        self.uuid = uuid
        self.flags = list(flags)
        self.value = b''
        self.notifying = False
        super().__init__(bus, path)

    def properties(self):
        return {CHRC_IFACE: {
            'Service': dbus.ObjectPath(self.service_path),
            'UUID': self.uuid,
            'Flags': dbus.Array(self.flags, signature='s'),
        }}

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != CHRC_IFACE:
            raise NotSupported('no such interface')
        return self.properties()[CHRC_IFACE]

    @dbus.service.method(CHRC_IFACE, in_signature='a{sv}', out_signature='ay')
    def ReadValue(self, options):
        if 'read' not in self.flags:
            raise NotSupported('not readable')
        offset = int(options.get('offset', 0))
        log('read', self.uuid)
        return dbus.ByteArray(self.value[offset:])

    @dbus.service.method(CHRC_IFACE, in_signature='aya{sv}')
    def WriteValue(self, value, options):
        raise NotSupported('not writable')

    @dbus.service.method(CHRC_IFACE)
    def StartNotify(self):
        if 'notify' not in self.flags and 'indicate' not in self.flags:
            raise NotSupported('no notifications')
        self.notifying = True
        log('notify on', self.uuid)

    @dbus.service.method(CHRC_IFACE)
    def StopNotify(self):
        self.notifying = False
        log('notify off', self.uuid)

    @dbus.service.signal(PROPS_IFACE, signature='sa{sv}as')
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    def set_value(self, value):
        self.value = bytes(value)
        if self.notifying:
            self.PropertiesChanged(CHRC_IFACE, {'Value': dbus.ByteArray(self.value)}, [])


class CommandCharacteristic(Characteristic):
    def __init__(self, bus, path, service_path, unit):
        super().__init__(bus, path, service_path, COMMAND_UUID, unit.command_flags)
        self.unit = unit

    @dbus.service.method(CHRC_IFACE, in_signature='aya{sv}')
    def WriteValue(self, value, options):
        self.unit.received_write(bytes(value), options)


class Service(dbus.service.Object):
    def __init__(self, bus, path, uuid):
        self.path = path
        self.uuid = uuid
        self.characteristics = []
        super().__init__(bus, path)

    def properties(self):
        return {SERVICE_IFACE: {'UUID': self.uuid, 'Primary': True}}


class Application(dbus.service.Object):
    def __init__(self, bus, unit):
        self.services = []
        super().__init__(bus, APP_PATH)
        unit_service = Service(bus, APP_PATH + '/service0', SERVICE_UUID)
        self.command = CommandCharacteristic(bus, unit_service.path + '/char0', unit_service.path, unit)
        self.reply = Characteristic(bus, unit_service.path + '/char1', unit_service.path, REPLY_UUID,
                                    ['read', 'notify'])
        unit_service.characteristics = [self.command, self.reply]
        info = Service(bus, APP_PATH + '/service1', DEVICE_INFO_UUID)
        maker = Characteristic(bus, info.path + '/char0', info.path, MANUFACTURER_UUID, ['read'])
        maker.value = b'VELDRIX'
        info.characteristics = [maker]
        self.services = [unit_service, info]

    def objects(self):
        for service in self.services:
            yield service
            yield from service.characteristics

    def remove(self):
        for obj in list(self.objects()) + [self]:
            obj.remove_from_connection()

    @dbus.service.method(OM_IFACE, out_signature='a{oa{sa{sv}}}')
    def GetManagedObjects(self):
        return {dbus.ObjectPath(o.path): o.properties() for o in self.objects()}

