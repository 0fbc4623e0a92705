# SPDX-License-Identifier: MIT
'''The Simulator: everything the simulated bluetoothd knows beyond its D-Bus objects, and the
plumbing every part uses (timers, exporting objects, property changes, clients on the bus).'''

import traceback

import dbus
from dbusmock import mockobject, OBJECT_MANAGER_IFACE
from gi.repository import GLib

from . import adapter as adapter_mod
from . import gatt
from . import unit as unit_mod
from .calls import CallLog
from .names import MOCK_ERR, error

TEMPORARY_TIMEOUT = 30.0    # bluetoothd's default, in seconds


class Simulator:
    '''One run of the simulated bluetoothd, from load() (or a Reset of dbusmock's) to the next.
    It is kept on the main mock object; the model objects and the D-Bus objects reach it
    explicitly.'''

    def __init__(self, main):
        self.main = main                # the dbusmock object on '/'
        self.adapters = {}              # 'hci0' -> adapter.Adapter
        self.units = {}                 # 'AA:BB:CC:DD:EE:FF' -> device.Unit
        self.gatt = {}                  # object path -> gatt.Attr, while exported
        self.call_log = CallLog()
        self.temporary_timeout = TEMPORARY_TIMEOUT
        self.rename_way = adapter_mod.RENAME_TOGETHER
        self._timers = set()
        self._watches = {}              # D-Bus unique name -> name owner watch
        self.flood = None               # adapter.StrengthFlood, while one runs
        self.active = True

    def retire(self):
        '''A new load() replaces this simulator: nothing of it may fire any more.'''
        self.active = False
        adapter_mod.stop_flood(self)
        self.cancel_timers()
        self.forget_clients()

    # -- timers ------------------------------------------------------------------------------
    def later(self, seconds, fn, *args):
        '''Run fn(*args) once after `seconds`; returns an id for cancel().'''
        holder = []

        def fire():
            self._timers.discard(holder[0])
            try:
                fn(*args)
            except Exception:  # pylint: disable=broad-except
                traceback.print_exc()
            return False

        sid = GLib.timeout_add(max(0, int(seconds * 1000)), fire)
        holder.append(sid)
        self._timers.add(sid)
        return sid

    def cancel(self, sid):
        if sid is not None and sid in self._timers:
            self._timers.discard(sid)
            GLib.source_remove(sid)

    def cancel_timers(self):
        for sid in list(self._timers):
            GLib.source_remove(sid)
        self._timers.clear()

    # -- D-Bus objects -----------------------------------------------------------------------
    def add_object(self, cls, path, interface, props, *args):
        '''Export cls(self, path, interface, props, *args) (a calls.SimObject) and announce it
        with InterfacesAdded.'''
        if path in mockobject.get_objects():
            raise dbus.exceptions.DBusException(f'object {path} already exists',
                                                name='org.freedesktop.DBus.Mock.NameError')
        obj = cls(self, path, interface, props, *args)
        mockobject.objects[path] = obj     # as AddObject does: GetManagedObjects and Reset see it
        self.main.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                             [dbus.ObjectPath(path), {interface: props}])
        return obj

    def remove_object(self, path):
        '''Take the object off the bus (if it is there) and announce it with InterfacesRemoved.'''
        if path not in mockobject.get_objects():
            return
        interfaces = list(mockobject.get_object(path).props.keys())
        self.main.RemoveObject(path)
        self.main.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                             [dbus.ObjectPath(path), dbus.Array(interfaces, signature='s')])

    @staticmethod
    def object(path):
        return mockobject.get_object(path)

    @staticmethod
    def exported(path):
        return path in mockobject.get_objects()

    @staticmethod
    def update(obj, interface, changed, invalidated=()):
        '''Change properties of obj and signal what really changed (a Value always counts: every
        notification is signalled, even with the same bytes).'''
        props = obj.props[interface]
        changed = {k: v for k, v in changed.items() if props.get(k) != v or k == 'Value'}
        invalidated = [k for k in invalidated if k in props]
        if not changed and not invalidated:
            return
        props.update(changed)
        for k in invalidated:
            del props[k]
        obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
            interface, dbus.Dictionary(changed, signature='sv'),
            dbus.Array(invalidated, signature='s')])

    # -- news that goes up the parts -----------------------------------------------------------
    # The parts import one way: gatt, then device, then adapter and unit. The few things a part
    # has to tell one above it reach that part through the Simulator, which knows them all.
    def written(self, attr, value, taken):
        '''A WriteValue to the GATT attribute attr succeeded: the unit's side of it.'''
        unit_mod.written(self, attr, value, taken)

    def notifications_on(self, attr):
        '''The first notify session on attr started: the unit's side of it.'''
        unit_mod.notifications_on(self, attr)

    def advertises(self, unit):
        '''The unit's link went down: it advertises again, for a running discovery to hear.'''
        adapter_mod.advertises(self, unit)

    # -- clients on the bus ------------------------------------------------------------------
    def watch_client(self, sender):
        '''bluetoothd ends the discovery and notify sessions of a client that leaves the bus.'''
        if not sender or sender in self._watches:
            return

        def owner_changed(new_owner):
            if new_owner == '' and self.active:
                self.client_left(sender)

        self._watches[sender] = self.main.connection.watch_name_owner(sender, owner_changed)

    def client_left(self, sender):
        watch = self._watches.pop(sender, None)
        if watch is not None:
            watch.cancel()
        for adapter in self.adapters.values():
            if sender in adapter.sessions:
                adapter_mod.end_discovery_session(self, adapter, sender)
        for attr in list(self.gatt.values()):
            if sender in attr.sessions:
                gatt.end_notify_session(self, attr, sender)

    def forget_clients(self):
        for watch in self._watches.values():
            watch.cancel()
        self._watches.clear()

    # -- lookups for the control interface ---------------------------------------------------
    def unit(self, address):
        unit = self.units.get(str(address).upper())
        if unit is None:
            raise error(MOCK_ERR + 'NoSuchDevice', f'No simulated device {address}')
        return unit

    def adapter(self, name):
        name = str(name).rsplit('/', 1)[-1]
        adapter = self.adapters.get(name)
        if adapter is None:
            raise error(MOCK_ERR + 'NoSuchAdapter', f'Adapter {name} does not exist.')
        return adapter
