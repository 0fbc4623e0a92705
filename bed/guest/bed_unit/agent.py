# SPDX-License-Identifier: MIT
'''The pairing agent, and its registration with bluetoothd as the default one.'''

import dbus
import dbus.exceptions
import dbus.service

from .calls import log
from .names import AGENT_IFACE, AGENT_MANAGER_IFACE, AGENT_PATH, BLUEZ


class Agent(dbus.service.Object):
    '''Says yes to every pairing and service, with no input and no output: on the bed both ends
    are one bluetoothd, so this one agent answers for the computer and for the unit.'''

    @dbus.service.method(AGENT_IFACE)
    def Release(self):
        pass

    @dbus.service.method(AGENT_IFACE, in_signature='os')
    def AuthorizeService(self, device, uuid):
        log('agent: service', uuid, 'for', device)

    @dbus.service.method(AGENT_IFACE, in_signature='o', out_signature='s')
    def RequestPinCode(self, device):
        return '0000'

    @dbus.service.method(AGENT_IFACE, in_signature='o', out_signature='u')
    def RequestPasskey(self, device):
        return dbus.UInt32(0)

    @dbus.service.method(AGENT_IFACE, in_signature='ouq')
    def DisplayPasskey(self, device, passkey, entered):
        pass

    @dbus.service.method(AGENT_IFACE, in_signature='os')
    def DisplayPinCode(self, device, pincode):
        pass

    @dbus.service.method(AGENT_IFACE, in_signature='ou')
    def RequestConfirmation(self, device, passkey):
        log('agent: confirmed', device)

    @dbus.service.method(AGENT_IFACE, in_signature='o')
    def RequestAuthorization(self, device):
        log('agent: authorized', device)

    @dbus.service.method(AGENT_IFACE)
    def Cancel(self):
        log('agent: cancelled')



def register(bus):
    '''The agent at AGENT_PATH registered with bluetoothd (again, if it is already) and made the
    default one.'''
    manager = dbus.Interface(bus.get_object(BLUEZ, '/org/bluez'), AGENT_MANAGER_IFACE)
    try:
        manager.RegisterAgent(dbus.ObjectPath(AGENT_PATH), 'NoInputNoOutput')
    except dbus.exceptions.DBusException as e:
        if e.get_dbus_name() != 'org.bluez.Error.AlreadyExists':
            raise
    manager.RequestDefaultAgent(dbus.ObjectPath(AGENT_PATH))
