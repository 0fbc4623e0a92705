# SPDX-License-Identifier: MIT
'''The stand-in audio profile (names.SOUND_PROFILE_UUID) on the unit's and the computer's side.'''

import os

import dbus
import dbus.service

from .calls import log
from .names import PROFILE_IFACE


class SoundProfile(dbus.service.Object):
    '''Both ends of the stand-in audio profile (one bluetoothd serves both): holds each connection
    until BlueZ asks for it back.'''

    def __init__(self, bus, path):
        self.connections = {}
        super().__init__(bus, path)

    @dbus.service.method(PROFILE_IFACE)
    def Release(self):
        pass

    @dbus.service.method(PROFILE_IFACE, in_signature='oha{sv}')
    def NewConnection(self, device, fd, properties):
        log('sound profile connected:', device)
        self.connections.setdefault(str(device), []).append(fd.take())

    @dbus.service.method(PROFILE_IFACE, in_signature='o')
    def RequestDisconnection(self, device):
        log('sound profile disconnected:', device)
        for fd in self.connections.pop(str(device), []):
            os.close(fd)

