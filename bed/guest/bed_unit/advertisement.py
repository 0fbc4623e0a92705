# SPDX-License-Identifier: MIT
'''The unit's LE advertisement.'''

import dbus
import dbus.service

from .names import ADV_IFACE, PROPS_IFACE, SERVICE_UUID, NotSupported


class Advertisement(dbus.service.Object):
    '''The unit's advertisement; bluetoothd reads its name at each registration.'''

    def __init__(self, bus, unit, path):
        self.unit = unit
        self.path = path
        super().__init__(bus, path)

    def properties(self):
        return {
            'Type': 'peripheral',
            'LocalName': self.unit.name,
            'ServiceUUIDs': dbus.Array([SERVICE_UUID], signature='s'),
        }

    @dbus.service.method(PROPS_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        if interface != ADV_IFACE:
            raise NotSupported('no such interface')
        return self.properties()

    @dbus.service.method(ADV_IFACE)
    def Release(self):
        pass

