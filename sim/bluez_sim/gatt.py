# SPDX-License-Identifier: MIT
'''The GATT database of a unit (services, characteristics, descriptors with their handles) and
its objects on the bus: ReadValue, WriteValue, StartNotify, StopNotify, Value and Notifying.'''

import dbus
import dbus.exceptions

from . import faults
from .calls import SimObject, bluez_method
from .names import CCCD, CHAR_IFACE, DESC_IFACE, ERR, SERVICE_IFACE, error

ATT_ROUND_TRIP = 0.03   # from a GATT call to the unit's answer reaching bluetoothd


class Attr:
    '''A service, characteristic or descriptor of a unit's GATT database.'''

    def __init__(self, unit, kind, uuid, path, handle, parent=None, flags=(), value=b''):
        self.unit = unit
        self.kind = kind                   # 'service', 'char' or 'desc'
        self.uuid = uuid
        self.path = path
        self.handle = handle
        self.parent = parent
        self.flags = list(flags)
        self.remote_value = bytes(value)   # what the unit holds
        self.cached_value = b''            # what bluetoothd last saw (the Value property)
        self.children = []
        self.sessions = set()              # senders with a notify session
        self.write_pending = False

    def notifiable(self):
        return 'notify' in self.flags or 'indicate' in self.flags


# -- the database ---------------------------------------------------------------------------------

def add_service(sim, unit, uuid):
    '''A primary service at the unit's next handle (exported at once if the others are).'''
    handle = unit.next_handle
    unit.next_handle += 1
    attr = Attr(unit, 'service', uuid.lower(), f'{unit.path}/service{handle:04x}', handle)
    unit.services.append(attr)
    if unit.gatt_exported:
        _export_attr(sim, attr)
    return attr


def add_characteristic(sim, service, uuid, flags, value):
    '''A characteristic (declaration and value handle) and, when it notifies or indicates, its
    0x2902 descriptor.'''
    unit = service.unit
    handle = unit.next_handle          # declaration; the value handle follows it
    unit.next_handle += 2
    attr = Attr(unit, 'char', uuid.lower(), f'{service.path}/char{handle:04x}', handle,
                parent=service, flags=flags, value=value)
    service.children.append(attr)
    if unit.gatt_exported:
        _export_attr(sim, attr)
    if attr.notifiable():
        desc_handle = unit.next_handle
        unit.next_handle += 1
        desc = Attr(unit, 'desc', CCCD, f'{attr.path}/desc{desc_handle:04x}', desc_handle,
                    parent=attr, value=b'\x00\x00')
        attr.children.append(desc)
        if unit.gatt_exported:
            _export_attr(sim, desc)
    return attr


def characteristics(unit):
    '''The unit's characteristics, in handle order.'''
    return [c for s in unit.services for c in s.children]


# -- objects on the bus -----------------------------------------------------------------------------

class ServiceObject(SimObject):
    '''.../serviceSSSS'''

    def __init__(self, sim, path, interface, props, attr):
        super().__init__(sim, path, interface, props)
        self.attr = attr


class CharacteristicObject(ServiceObject):
    '''.../serviceSSSS/charCCCC'''

    @bluez_method(CHAR_IFACE, 'a{sv}', 'ay')
    def ReadValue(self, call, options):
        read_value(self.sim, self.attr, call, options)

    @bluez_method(CHAR_IFACE, 'aya{sv}')
    def WriteValue(self, call, value, options):
        write_value(self.sim, self.attr, call, value, options)

    @bluez_method(CHAR_IFACE, '')
    def StartNotify(self, call):
        start_notify(self.sim, self.attr, call, self)

    @bluez_method(CHAR_IFACE, '')
    def StopNotify(self, call):
        stop_notify(self.sim, self.attr, call)


class DescriptorObject(ServiceObject):
    '''.../serviceSSSS/charCCCC/descDDDD'''

    @bluez_method(DESC_IFACE, 'a{sv}', 'ay')
    def ReadValue(self, call, options):
        read_value(self.sim, self.attr, call, options)

    @bluez_method(DESC_IFACE, 'aya{sv}')
    def WriteValue(self, call, value, options):
        write_value(self.sim, self.attr, call, value, options)


def export(sim, unit):
    '''The services are resolved: the whole database appears on the bus (once; bluetoothd keeps
    it after a disconnect).'''
    if unit.gatt_exported:
        return
    unit.gatt_exported = True
    for service in unit.services:
        _export_attr(sim, service)
        for char in service.children:
            _export_attr(sim, char)
            for desc in char.children:
                _export_attr(sim, desc)


def _export_attr(sim, attr):
    if attr.kind == 'service':
        sim.add_object(ServiceObject, attr.path, SERVICE_IFACE, {
            'UUID': dbus.String(attr.uuid),
            'Device': dbus.ObjectPath(attr.unit.path),
            'Primary': dbus.Boolean(True),
            'Includes': dbus.Array([], signature='o')}, attr)
    elif attr.kind == 'char':
        props = {
            'UUID': dbus.String(attr.uuid),
            'Service': dbus.ObjectPath(attr.parent.path),
            'Value': dbus.Array([], signature='y'),
            'Flags': dbus.Array(attr.flags, signature='s'),
            'MTU': dbus.UInt16(faults.mtu(attr.unit)),
        }
        if attr.notifiable():
            props['Notifying'] = dbus.Boolean(False)
            props['NotifyAcquired'] = dbus.Boolean(False)
        if 'write-without-response' in attr.flags:
            props['WriteAcquired'] = dbus.Boolean(False)
        sim.add_object(CharacteristicObject, attr.path, CHAR_IFACE, props, attr)
    else:
        sim.add_object(DescriptorObject, attr.path, DESC_IFACE, {
            'UUID': dbus.String(attr.uuid),
            'Characteristic': dbus.ObjectPath(attr.parent.path),
            'Value': dbus.Array([], signature='y')}, attr)
    sim.gatt[attr.path] = attr


def unexport(sim, unit):
    '''bluetoothd forgets the device: its GATT objects go, deepest first, and their notify
    sessions with them.'''
    for path in sorted((a.path for a in sim.gatt.values() if a.unit is unit), reverse=True):
        sim.remove_object(path)
    for attr in [a for a in sim.gatt.values() if a.unit is unit]:
        attr.sessions.clear()
    sim.gatt = {p: a for p, a in sim.gatt.items() if a.unit is not unit}
    unit.gatt_exported = False


def link_dropped(sim, unit):
    '''The unit's link went down: pending writes are void and notify sessions end.'''
    for attr in sim.gatt.values():
        if attr.unit is unit:
            attr.write_pending = False
            for sender in list(attr.sessions):
                end_notify_session(sim, attr, sender)


# -- the calls ---------------------------------------------------------------------------------------

def _remote(sim, attr, call, fn, *args):
    '''Run fn after one ATT round trip (plus the "slow" knob), unless the link drops first.'''
    unit = attr.unit
    if not unit.connected or faults.is_on(unit, 'sound_over_classic'):
        raise error(ERR + 'Failed', 'Not connected')
    link = unit.link
    unit.pending_calls.add(call)

    def done():
        unit.pending_calls.discard(call)
        if unit.link != link or not unit.connected:
            call.fail(ERR + 'Failed', 'Not connected')
            return
        try:
            fn(*args)
        except dbus.exceptions.DBusException as e:
            call.fail(e.get_dbus_name(), e.get_dbus_message())

    sim.later(ATT_ROUND_TRIP + faults.slow(unit), done)


def read_value(sim, attr, call, options):
    offset = int(options.get('offset', 0))

    def done():
        fault = faults.error_of(attr.unit, 'read')
        if fault:
            raise error(*fault)
        if attr.kind == 'char' and 'read' not in attr.flags:
            raise error(ERR + 'NotPermitted', 'Read not permitted')
        if attr.kind == 'desc' and attr.uuid == CCCD:
            value = b'\x01\x00' if attr.parent.sessions else b'\x00\x00'
        elif faults.is_on(attr.unit, 'read_empty'):
            value = b''
        else:
            value = attr.remote_value
        if offset > len(value):
            raise error(ERR + 'InvalidArguments', 'Invalid offset')
        value = value[offset:]
        # bluetoothd stores what it read and announces the new Value before it answers.
        _set_cached_value(sim, attr, value)
        call.reply(dbus.ByteArray(value))

    _remote(sim, attr, call, done)


def _set_cached_value(sim, attr, value):
    attr.cached_value = bytes(value)
    interface = CHAR_IFACE if attr.kind == 'char' else DESC_IFACE
    sim.update(sim.object(attr.path), interface,
               {'Value': dbus.Array(bytes(value), signature='y')})


def write_value(sim, attr, call, value, options):
    unit = attr.unit
    value = bytes(value)
    if attr.kind == 'desc':
        if attr.uuid == CCCD:
            raise error(ERR + 'NotPermitted', 'Write not permitted')
        _remote(sim, attr, call, lambda: (setattr(attr, 'remote_value', value), call.reply()))
        return
    kind = str(options['type']) if 'type' in options else None
    if kind in ('request', 'reliable') or (kind is None and 'write' in attr.flags):
        mode = 'request'
    elif kind == 'command' or (kind is None and 'write-without-response' in attr.flags):
        mode = 'command'
    else:
        raise error(ERR + 'NotSupported', 'Operation is not supported')
    if not unit.connected:
        raise error(ERR + 'Failed', 'Not connected')
    if mode == 'command' and len(value) > faults.mtu(unit) - 3:
        raise error(ERR + 'Failed', 'Failed to initiate write')
    if mode == 'request' and attr.write_pending:
        raise error(ERR + 'InProgress', 'In Progress')
    attr.write_pending = mode == 'request'

    def done():
        attr.write_pending = False
        fault = faults.error_of(unit, 'write')
        if fault:
            raise error(*fault)
        # BlueZ sends a value longer than one packet as a long write (prepare, execute), which a
        # unit may refuse.
        fault = faults.error_of(unit, 'long_write')
        if fault and mode == 'request' and len(value) > faults.mtu(unit) - 3:
            raise error(*fault)
        if mode == 'request' and 'write' not in attr.flags:
            raise error(ERR + 'NotPermitted', 'Write not permitted')
        call.reply()
        # a unit ignores write commands to a characteristic that does not take them
        taken = mode == 'request' or 'write-without-response' in attr.flags
        if taken:
            attr.remote_value = value
        sim.written(attr, value, taken)

    _remote(sim, attr, call, done)


def start_notify(sim, attr, call, obj):
    if not attr.notifiable():
        raise error(ERR + 'NotSupported', 'Operation is not supported')
    if not attr.unit.connected or faults.is_on(attr.unit, 'sound_over_classic'):
        raise error(ERR + 'Failed', 'Not connected')
    # bluetoothd refuses a subscription while the link waits out its disconnect timer
    # (gatt-client.c, device_is_disconnecting).
    if attr.unit.disconnecting:
        raise error(ERR + 'NotConnected', 'Not Connected')
    if call.sender in attr.sessions:
        call.reply()
        return

    def done():
        fault = faults.error_of(attr.unit, 'start_notify')
        if fault:
            raise error(*fault)
        first = not attr.sessions
        attr.sessions.add(call.sender)
        sim.watch_client(call.sender)
        call.reply()
        if first:
            sim.update(obj, CHAR_IFACE, {'Notifying': dbus.Boolean(True)})
            sim.notifications_on(attr)

    _remote(sim, attr, call, done)


def stop_notify(sim, attr, call):
    if call.sender not in attr.sessions:
        raise error(ERR + 'Failed', 'No notify session started')
    fault = faults.error_of(attr.unit, 'stop_notify')
    slow = faults.slow(attr.unit)

    def done():
        if fault:
            call.fail(*fault)
            return
        if call.sender in attr.sessions:
            call.reply()
            end_notify_session(sim, attr, call.sender)
        else:
            call.fail(ERR + 'Failed', 'No notify session started')

    if slow or fault:
        sim.later(slow, done)
    else:
        done()


def end_notify_session(sim, attr, sender):
    attr.sessions.discard(sender)
    if not attr.sessions and sim.exported(attr.path):
        sim.update(sim.object(attr.path), CHAR_IFACE, {'Notifying': dbus.Boolean(False)})


def notify(sim, attr, value):
    '''The unit sends a notification; bluetoothd passes it on as a change of Value. Returns
    whether a client listened.'''
    attr.remote_value = bytes(value)
    if attr.sessions and attr.unit.connected:
        _set_cached_value(sim, attr, value)
        attr.unit.notifications_sent += 1
        return True
    return False
