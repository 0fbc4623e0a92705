# -*- coding: utf-8 -*-
'''Simulated BlueZ with VELDRIX AU-1 audio units in range.

A dbusmock template built on dbusmock's bluez5 template. It plays bluetoothd's D-Bus API as
Qt Bluetooth sees it (Adapter1 discovery sessions, Device1 connections, GATT objects with
ReadValue/WriteValue/StartNotify/StopNotify and Value changes, org.bluez.Error.* failures) and
the audio units themselves: their GATT profile, their answers to text commands, and fault knobs
for every step.

Load with:  /usr/bin/python3 -m dbusmock --system --template sim/audio_unit.py
Control it through the org.bluez.Mock methods on '/' (see sim/README.md).
'''

import time
import traceback

import dbus
import dbus.exceptions
from gi.repository import GLib

from dbusmock import mockobject, OBJECT_MANAGER_IFACE
# bluez5's decorated methods (AddAdapter, AddDevice, ...) must exist on the mock as well; the
# ones defined again below replace them.
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 pylint: disable=wildcard-import,unused-wildcard-import
from dbusmock.templates import bluez5 as _bluez5

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLUEZ_MOCK_IFACE = 'org.bluez.Mock'
ADAPTER_IFACE = 'org.bluez.Adapter1'
DEVICE_IFACE = 'org.bluez.Device1'
SERVICE_IFACE = 'org.bluez.GattService1'
CHAR_IFACE = 'org.bluez.GattCharacteristic1'
DESC_IFACE = 'org.bluez.GattDescriptor1'
ERR = 'org.bluez.Error.'
MOCK_ERR = 'org.bluez.Mock.Error.'


def _uuid16(short):
    return f'0000{short:04x}-0000-1000-8000-00805f9b34fb'


OWN_SERVICE = _uuid16(0xae00)
COMMAND_CHAR = _uuid16(0xae01)
REPLY_CHAR = _uuid16(0xae02)
DEVICE_INFO = _uuid16(0x180a)
CCCD = _uuid16(0x2902)
GAP_SERVICE = _uuid16(0x1800)
GATT_SERVICE = _uuid16(0x1801)

WRITE = ['write', 'write-without-response']
DEVICE_INFO_SERVICE = (DEVICE_INFO, [
    (_uuid16(0x2a29), ['read'], b'VELDRIX'),
    (_uuid16(0x2a24), ['read'], b'AU-1'),
])


def _own(*chars):
    return (OWN_SERVICE, list(chars))


# GATT trees of the unit variants tests can ask for: [(service uuid, [(uuid, flags, value)])].
PROFILES = {
    'audio_unit': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['notify'], b'')),
                   DEVICE_INFO_SERVICE],
    'none': [],
    'no_command_char': [_own((REPLY_CHAR, ['notify'], b'')), DEVICE_INFO_SERVICE],
    'write_without_response_only': [_own((COMMAND_CHAR, ['write-without-response'], b''),
                                         (REPLY_CHAR, ['notify'], b'')),
                                    DEVICE_INFO_SERVICE],
    'notify_and_read': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['read', 'notify'], b'')),
                        DEVICE_INFO_SERVICE],
    'read_reply': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['read'], b'')),
                   DEVICE_INFO_SERVICE],
    'std_only': [DEVICE_INFO_SERVICE],
    'own_unusable': [_own((COMMAND_CHAR, WRITE, b'')), DEVICE_INFO_SERVICE],
}

# Knobs of SetFault. The error steps answer the named D-Bus call with the given error.
ERROR_STEPS = {'connect', 'start_notify', 'stop_notify', 'read', 'write', 'long_write', 'disconnect'}
FLAG_STEPS = {'connect_hang', 'services_never_resolved', 'read_empty', 'notify_empty', 'no_reply'}
VALUE_STEPS = {'drop_after_writes', 'slow', 'restart_drops', 'disconnect_delay', 'mtu',
               'drop_after_start_notify', 'notify_flood'}

# Timings of the radio, in seconds. bluetoothd itself keeps a disconnecting link for up to 2 s
# before it answers Disconnect; the default here is shorter to keep the tests quick.
FIRST_ADVERTISEMENT = 0.10
ADVERTISEMENT_SPACING = 0.05
CONNECT_TIME = 0.10
RESOLVE_TIME = 0.10
ATT_ROUND_TRIP = 0.03
UNIT_ANSWER_TIME = 0.10
DISCONNECT_DELAY = 0.10
# BlueZ's ATT MTU when the unit takes no larger one: 20 bytes a packet.
DEFAULT_MTU = 23
RSSI_THRESHOLD = 8

_S = None  # the _State of this simulator, made by load()


class _State:
    '''Everything the simulator knows beyond the dbusmock objects themselves.'''

    def __init__(self, main):
        self.main = main
        self.adapters = {}      # 'hci0' -> _Adapter
        self.units = {}         # 'AA:BB:CC:DD:EE:FF' -> _Unit
        self.gatt = {}          # object path -> _Attr
        self.timers = set()
        self.calls = []         # (time, path, interface, method, args)
        self.watches = {}       # D-Bus unique name -> name owner watch
        self.temporary_timeout = 30.0

    def cancel_timers(self):
        for sid in list(self.timers):
            GLib.source_remove(sid)
        self.timers.clear()


class _Adapter:
    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.powered = True
        self.sessions = {}      # sender -> discovery filter
        self.found = set()      # addresses seen by the running discovery
        self.fault = None       # (error name, message) for StartDiscovery

    @property
    def discovering(self):
        return bool(self.sessions)


class _Unit:
    '''One LE device in range: its radio state, its GATT database and the unit behind it.'''

    def __init__(self, adapter, address, name, rssi):
        self.adapter = adapter
        self.address = address
        self.name = name
        self.rssi = rssi
        self.path = f'{adapter.path}/dev_{address.replace(":", "_")}'
        self.exported = False
        self.temporary = True
        self.temp_timer = None
        self.connected = False
        self.resolved = False
        self.link = 0           # counts link changes so that late timers see a stale link
        self.connect_call = None
        self.disconnect_calls = []
        self.disconnecting = False
        self.pending_calls = set()
        self.gatt_exported = False
        self.next_handle = 0x000a   # 0x0001-0x0009 hold GAP and GATT, not exported by bluetoothd
        self.services = []      # _Attr of kind 'service', in handle order
        self.faults = {}
        self.writes_done = 0
        self.new_name = None    # taken by BTNAME, in effect after BTRESAT
        self.notifications_sent = 0     # notifications that reached a listener


class _Attr:
    '''A service, characteristic or descriptor of a unit's GATT database.'''

    def __init__(self, unit, kind, uuid, path, handle, parent=None, flags=(), value=b''):
        self.unit = unit
        self.kind = kind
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


# ---------------------------------------------------------------------------------------------
# Plumbing: timers, method export with the call log, signals

def _later(seconds, fn, *args):
    state = _S
    holder = []

    def fire():
        state.timers.discard(holder[0])
        try:
            fn(*args)
        except Exception:  # pylint: disable=broad-except
            traceback.print_exc()
        return False

    sid = GLib.timeout_add(max(0, int(seconds * 1000)), fire)
    holder.append(sid)
    state.timers.add(sid)
    return sid


def _cancel(sid):
    if sid is not None and sid in _S.timers:
        _S.timers.discard(sid)
        GLib.source_remove(sid)


def _log_call(obj, iface, name, args):
    obj.call_log.append((int(time.time()), name, args))
    obj.log(name + mockobject._format_args(args))  # pylint: disable=protected-access
    obj.MethodCalled(name, args)
    _S.calls.append((time.time(), obj.path, iface, name, args))


class _Call:
    '''One pending D-Bus method call; answered once, by reply() or fail().'''

    def __init__(self, reply_cb, error_cb, sender):
        self._reply_cb = reply_cb
        self._error_cb = error_cb
        self.sender = sender
        self.done = False

    def reply(self, *values):
        if not self.done:
            self.done = True
            self._reply_cb(*values)

    def fail(self, name, message):
        if not self.done:
            self.done = True
            self._error_cb(dbus.exceptions.DBusException(message, name=name))


def _export(obj, iface, name, in_sig, out_sig, impl):
    '''Put method `name` on a dbusmock object. impl(obj, call, *args) answers through `call`,
    now or later. Every call is entered in the object's dbusmock call log (GetCalls).'''

    def method(self, *args, reply_cb=None, error_cb=None, sender=None, message=None):
        args = list(args)
        _log_call(self, iface, name, args)
        call = _Call(reply_cb, error_cb, sender)
        if (message.get_signature() or '') != in_sig:   # bluetoothd checks the signature
            call.fail(ERR + 'InvalidArguments', 'Invalid arguments in method call')
            return
        try:
            impl(self, call, *args)
        except dbus.exceptions.DBusException as e:
            if not call.done:
                call.done = True
                error_cb(e)

    method.__name__ = name
    method._dbus_is_method = True
    method._dbus_async_callbacks = ('reply_cb', 'error_cb')
    method._dbus_interface = iface
    method._dbus_in_signature = in_sig
    method._dbus_out_signature = out_sig
    method._dbus_sender_keyword = 'sender'
    method._dbus_path_keyword = None
    method._dbus_rel_path_keyword = None
    method._dbus_destination_keyword = None
    method._dbus_message_keyword = 'message'
    method._dbus_connection_keyword = None
    method._dbus_args = [f'arg{i}' for i in range(len(list(dbus.Signature(in_sig))))]
    method._dbus_get_args_options = {'byte_arrays': True}
    obj.methods.setdefault(iface, {})[name] = (in_sig, out_sig, '', method)


def _error(name, message):
    return dbus.exceptions.DBusException(message, name=name)


def _emit_changed(obj, iface, changed, invalidated=()):
    obj.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        iface, dbus.Dictionary(changed, signature='sv'), dbus.Array(invalidated, signature='s')])


def _update(obj, iface, changed, invalidated=()):
    props = obj.props[iface]
    changed = {k: v for k, v in changed.items() if props.get(k) != v or k == 'Value'}
    invalidated = [k for k in invalidated if k in props]
    if not changed and not invalidated:
        return
    props.update(changed)
    for k in invalidated:
        del props[k]
    _emit_changed(obj, iface, changed, invalidated)


def _add_object(path, iface, props):
    _S.main.AddObject(path, iface, props, [])
    obj = mockobject.objects[path]
    _S.main.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesAdded', 'oa{sa{sv}}',
                       [dbus.ObjectPath(path), {iface: props}])
    return obj


def _remove_object(path):
    obj = mockobject.objects.get(path)
    if obj is None:
        return
    ifaces = list(obj.props.keys())
    _S.main.RemoveObject(path)
    _S.main.EmitSignal(OBJECT_MANAGER_IFACE, 'InterfacesRemoved', 'oas',
                       [dbus.ObjectPath(path), dbus.Array(ifaces, signature='s')])


def _watch_sender(sender):
    if not sender or sender in _S.watches:
        return
    state = _S

    def owner_changed(new_owner):
        if new_owner == '' and state is _S:
            _sender_gone(sender)

    _S.watches[sender] = _S.main.connection.watch_name_owner(sender, owner_changed)


def _sender_gone(sender):
    '''bluetoothd ends the discovery and notify sessions of a client that leaves the bus.'''
    watch = _S.watches.pop(sender, None)
    if watch is not None:
        watch.cancel()
    for adapter in _S.adapters.values():
        if sender in adapter.sessions:
            _end_discovery_session(adapter, sender)
    for attr in list(_S.gatt.values()):
        if sender in attr.sessions:
            _end_notify_session(attr, sender)


def _unit(address):
    unit = _S.units.get(str(address).upper())
    if unit is None:
        raise _error(MOCK_ERR + 'NoSuchDevice', f'No simulated device {address}')
    return unit


def _adapter(name):
    name = str(name).rsplit('/', 1)[-1]
    adapter = _S.adapters.get(name)
    if adapter is None:
        raise _error(MOCK_ERR + 'NoSuchAdapter', f'Adapter {name} does not exist.')
    return adapter


def _mock_obj(path):
    return mockobject.objects[path]


# ---------------------------------------------------------------------------------------------
# Adapter1

def _adapter_start_discovery(obj, call):
    adapter = _S.adapters[obj.path.rsplit('/', 1)[-1]]
    if not adapter.powered:
        raise _error(ERR + 'NotReady', 'Resource Not Ready')
    if adapter.fault:
        raise _error(*adapter.fault)
    if call.sender in adapter.sessions:
        raise _error(ERR + 'InProgress', 'Operation already in progress')
    was_discovering = adapter.discovering
    adapter.sessions[call.sender] = getattr(obj, 'pending_filters', {}).pop(call.sender, {})
    _watch_sender(call.sender)
    call.reply()
    if not was_discovering:
        _update(obj, ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
        order = [u for u in _S.units.values() if u.adapter is adapter]
        for i, unit in enumerate(order):
            _later(FIRST_ADVERTISEMENT + ADVERTISEMENT_SPACING * i, _advertisement_heard, unit)


def _adapter_stop_discovery(obj, call):
    adapter = _S.adapters[obj.path.rsplit('/', 1)[-1]]
    if not adapter.powered:
        raise _error(ERR + 'NotReady', 'Resource Not Ready')
    if call.sender not in adapter.sessions:
        raise _error(ERR + 'Failed', 'No discovery started')
    call.reply()
    _end_discovery_session(adapter, call.sender)


def _end_discovery_session(adapter, sender):
    adapter.sessions.pop(sender, None)
    if adapter.discovering:
        return
    _update(_mock_obj(adapter.path), ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
    # bluetoothd forgets the RSSI of what the discovery found, and drops temporary devices
    # some time after.
    for address in sorted(adapter.found):
        unit = _S.units.get(address)
        if unit and unit.exported:
            _update(_mock_obj(unit.path), DEVICE_IFACE, {}, ['RSSI'])
    adapter.found.clear()
    for unit in _S.units.values():
        if unit.adapter is adapter and unit.exported and unit.temporary and not unit.connected:
            _arm_temporary_timer(unit)


def _arm_temporary_timer(unit):
    _cancel(unit.temp_timer)
    unit.temp_timer = None
    if _S.temporary_timeout > 0:
        unit.temp_timer = _later(_S.temporary_timeout, _temporary_expired, unit)


def _temporary_expired(unit):
    unit.temp_timer = None
    if unit.temporary and not unit.connected and not unit.adapter.discovering:
        _unexport_device(unit)


def _adapter_set_discovery_filter(obj, call, filt):
    adapter = _S.adapters[obj.path.rsplit('/', 1)[-1]]
    if not adapter.powered:
        raise _error(ERR + 'NotReady', 'Resource Not Ready')
    known = {'UUIDs', 'RSSI', 'Pathloss', 'Transport', 'DuplicateData', 'Discoverable', 'Pattern'}
    if any(k not in known for k in filt) or \
            str(filt.get('Transport', 'auto')) not in ('auto', 'bredr', 'le'):
        raise _error(ERR + 'InvalidArguments', 'Invalid arguments in method call')
    filt = {str(k): v for k, v in filt.items()}
    if call.sender in adapter.sessions:
        adapter.sessions[call.sender] = filt
    else:
        if not hasattr(obj, 'pending_filters'):
            obj.pending_filters = {}
        obj.pending_filters[call.sender] = filt
    call.reply()


def _adapter_get_discovery_filters(_obj, call):
    call.reply(dbus.Array(['UUIDs', 'RSSI', 'Pathloss', 'Transport', 'DuplicateData',
                           'Discoverable', 'Pattern'], signature='s'))


def _adapter_remove_device(obj, call, path):
    unit = next((u for u in _S.units.values() if u.path == str(path) and u.exported), None)
    if unit is None or not str(path).startswith(obj.path + '/'):
        raise _error(ERR + 'DoesNotExist', 'Does Not Exist')
    _drop_link(unit)
    _unexport_device(unit)
    call.reply()


def _hears(adapter, unit):
    '''Does the running discovery pick up this unit's advertisements?'''
    if not adapter.powered or not adapter.discovering:
        return False
    if unit.connected:      # a connected unit does not advertise
        return False
    for filt in adapter.sessions.values():
        if str(filt.get('Transport', 'auto')) == 'bredr':
            continue
        if 'RSSI' in filt and unit.rssi < int(filt['RSSI']):
            continue
        return True
    return False


def _advertisement_heard(unit):
    if _S.units.get(unit.address) is not unit or not _hears(unit.adapter, unit):
        return
    unit.adapter.found.add(unit.address)
    _cancel(unit.temp_timer)
    unit.temp_timer = None
    if not unit.exported:
        _export_device(unit, with_rssi=True)
        return
    obj = _mock_obj(unit.path)
    props = obj.props[DEVICE_IFACE]
    changed = {}
    if unit.name and props.get('Name') != unit.name:
        changed['Name'] = dbus.String(unit.name)
        changed['Alias'] = dbus.String(unit.name)
    old = int(props.get('RSSI', 0))
    if old == 0 or abs(old - unit.rssi) >= RSSI_THRESHOLD:
        changed['RSSI'] = dbus.Int16(unit.rssi)
    if changed:
        _update(obj, DEVICE_IFACE, changed)


# ---------------------------------------------------------------------------------------------
# Device1

def _device_props(unit, with_rssi):
    props = {
        'Address': dbus.String(unit.address),
        'AddressType': dbus.String('public'),
        'Alias': dbus.String(unit.name or unit.address.replace(':', '-')),
        'Paired': dbus.Boolean(False),
        'Trusted': dbus.Boolean(False),
        'Blocked': dbus.Boolean(False),
        'LegacyPairing': dbus.Boolean(False),
        'Connected': dbus.Boolean(False),
        'UUIDs': dbus.Array([], signature='s'),
        'Adapter': dbus.ObjectPath(unit.adapter.path),
        'ServicesResolved': dbus.Boolean(False),
        'AdvertisingFlags': dbus.Array([dbus.Byte(0x06)], signature='y'),
    }
    if unit.name:
        props['Name'] = dbus.String(unit.name)
    if with_rssi:
        props['RSSI'] = dbus.Int16(unit.rssi)
    return props


def _export_device(unit, with_rssi):
    obj = _add_object(unit.path, DEVICE_IFACE, _device_props(unit, with_rssi))
    unit.exported = True
    _export(obj, DEVICE_IFACE, 'Connect', '', '', _device_connect)
    _export(obj, DEVICE_IFACE, 'Disconnect', '', '', _device_disconnect)
    for name, sig in (('Pair', ''), ('CancelPairing', ''), ('ConnectProfile', 's'),
                      ('DisconnectProfile', 's')):
        _export(obj, DEVICE_IFACE, name, sig, '', _not_supported)


def _not_supported(_obj, _call, *_args):
    raise _error(ERR + 'NotSupported', 'Operation is not supported')


def _unexport_device(unit):
    if not unit.exported:
        return
    _cancel(unit.temp_timer)
    unit.temp_timer = None
    if unit.connect_call:
        unit.connect_call = None   # bluetoothd drops such a call without an answer
    for path in sorted((a.path for a in _S.gatt.values() if a.unit is unit), reverse=True):
        _remove_object(path)
    for attr in [a for a in _S.gatt.values() if a.unit is unit]:
        attr.sessions.clear()
    _S.gatt = {p: a for p, a in _S.gatt.items() if a.unit is not unit}
    unit.gatt_exported = False
    _remove_object(unit.path)
    unit.exported = False
    unit.temporary = True
    unit.adapter.found.discard(unit.address)


def _device_connect(obj, call):
    unit = _unit(obj.props[DEVICE_IFACE]['Address'])
    if not unit.adapter.powered:
        raise _error(ERR + 'NotReady', 'Resource Not Ready')
    if unit.connected:
        call.reply()
        return
    if unit.connect_call is not None:
        raise _error(ERR + 'InProgress', 'In Progress')
    unit.temporary = False
    _cancel(unit.temp_timer)
    unit.temp_timer = None
    unit.connect_call = call
    if 'connect_hang' in unit.faults:
        return      # answered only by Disconnect ("Cancelled")
    _later(CONNECT_TIME, _link_up, unit, call)


def _link_up(unit, call):
    if unit.connect_call is not call:
        return
    unit.connect_call = None
    fault = unit.faults.get('connect')
    if fault:
        call.fail(*fault)
        return
    if not unit.adapter.powered:
        call.fail(ERR + 'Failed', 'le-connection-abort-by-local')
        return
    unit.connected = True
    unit.link += 1
    unit.writes_done = 0
    _update(_mock_obj(unit.path), DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    call.reply()    # bluetoothd answers Connect once the link is up, before the services
    _later(RESOLVE_TIME, _resolve_services, unit, unit.link)


def _resolve_services(unit, link):
    if unit.link != link or not unit.connected or 'services_never_resolved' in unit.faults:
        return
    _export_gatt(unit)
    unit.resolved = True
    uuids = sorted({GAP_SERVICE, GATT_SERVICE} | {s.uuid for s in unit.services})
    _update(_mock_obj(unit.path), DEVICE_IFACE, {
        'UUIDs': dbus.Array(uuids, signature='s'),
        'ServicesResolved': dbus.Boolean(True)})


def _device_disconnect(obj, call):
    unit = _unit(obj.props[DEVICE_IFACE]['Address'])
    fault = unit.faults.get('disconnect')
    if fault:
        raise _error(*fault)
    if unit.connect_call is not None:
        unit.connect_call.fail(ERR + 'Failed', 'Cancelled')
        unit.connect_call = None
    if not unit.connected:
        call.reply()
        return
    unit.disconnect_calls.append(call)
    if not unit.disconnecting:
        unit.disconnecting = True
        delay = float(unit.faults.get('disconnect_delay', DISCONNECT_DELAY))
        _later(delay, _drop_link, unit, unit.link)


def _drop_link(unit, link=None):
    '''The link goes down: asked for by Disconnect, lost, or the unit restarted.'''
    if link is not None and unit.link != link:
        return
    if not unit.connected:
        return
    unit.connected = False
    unit.disconnecting = False
    unit.link += 1
    for call in list(unit.pending_calls):
        call.fail(ERR + 'Failed', 'Not connected')
    unit.pending_calls.clear()
    for attr in _S.gatt.values():
        if attr.unit is unit:
            attr.write_pending = False
            for sender in list(attr.sessions):
                _end_notify_session(attr, sender)
    for call in unit.disconnect_calls:
        call.reply()
    unit.disconnect_calls = []
    changed = {'ServicesResolved': dbus.Boolean(False)} if unit.resolved else {}
    unit.resolved = False
    changed['Connected'] = dbus.Boolean(False)
    _update(_mock_obj(unit.path), DEVICE_IFACE, changed)
    if _hears(unit.adapter, unit):      # it advertises again
        _later(FIRST_ADVERTISEMENT, _advertisement_heard, unit)


# ---------------------------------------------------------------------------------------------
# GATT database

def _add_service(unit, uuid):
    handle = unit.next_handle
    unit.next_handle += 1
    attr = _Attr(unit, 'service', uuid.lower(), f'{unit.path}/service{handle:04x}', handle)
    unit.services.append(attr)
    if unit.gatt_exported:
        _export_attr(attr)
    return attr


def _add_characteristic(service, uuid, flags, value):
    unit = service.unit
    handle = unit.next_handle          # declaration; the value handle follows it
    unit.next_handle += 2
    attr = _Attr(unit, 'char', uuid.lower(), f'{service.path}/char{handle:04x}', handle,
                 parent=service, flags=flags, value=value)
    service.children.append(attr)
    if unit.gatt_exported:
        _export_attr(attr)
    if attr.notifiable():
        desc_handle = unit.next_handle
        unit.next_handle += 1
        desc = _Attr(unit, 'desc', CCCD, f'{attr.path}/desc{desc_handle:04x}', desc_handle,
                     parent=attr, value=b'\x00\x00')
        attr.children.append(desc)
        if unit.gatt_exported:
            _export_attr(desc)
    return attr


def _build_profile(unit, profile):
    for service_uuid, chars in PROFILES[profile]:
        service = _add_service(unit, service_uuid)
        for uuid, flags, value in chars:
            _add_characteristic(service, uuid, flags, value)


def _export_gatt(unit):
    if unit.gatt_exported:
        return
    unit.gatt_exported = True
    for service in unit.services:
        _export_attr(service)
        for char in service.children:
            _export_attr(char)
            for desc in char.children:
                _export_attr(desc)


def _export_attr(attr):
    if attr.kind == 'service':
        obj = _add_object(attr.path, SERVICE_IFACE, {
            'UUID': dbus.String(attr.uuid),
            'Device': dbus.ObjectPath(attr.unit.path),
            'Primary': dbus.Boolean(True),
            'Includes': dbus.Array([], signature='o')})
    elif attr.kind == 'char':
        props = {
            'UUID': dbus.String(attr.uuid),
            'Service': dbus.ObjectPath(attr.parent.path),
            'Value': dbus.Array([], signature='y'),
            'Flags': dbus.Array(attr.flags, signature='s'),
            'MTU': dbus.UInt16(int(attr.unit.faults.get('mtu', DEFAULT_MTU))),
        }
        if attr.notifiable():
            props['Notifying'] = dbus.Boolean(False)
            props['NotifyAcquired'] = dbus.Boolean(False)
        if 'write-without-response' in attr.flags:
            props['WriteAcquired'] = dbus.Boolean(False)
        obj = _add_object(attr.path, CHAR_IFACE, props)
        _export(obj, CHAR_IFACE, 'ReadValue', 'a{sv}', 'ay', _read_value)
        _export(obj, CHAR_IFACE, 'WriteValue', 'aya{sv}', '', _write_value)
        _export(obj, CHAR_IFACE, 'StartNotify', '', '', _start_notify)
        _export(obj, CHAR_IFACE, 'StopNotify', '', '', _stop_notify)
    else:
        obj = _add_object(attr.path, DESC_IFACE, {
            'UUID': dbus.String(attr.uuid),
            'Characteristic': dbus.ObjectPath(attr.parent.path),
            'Value': dbus.Array([], signature='y')})
        _export(obj, DESC_IFACE, 'ReadValue', 'a{sv}', 'ay', _read_value)
        _export(obj, DESC_IFACE, 'WriteValue', 'aya{sv}', '', _write_value)
    _S.gatt[attr.path] = attr


def _attr_of(obj):
    return _S.gatt[obj.path]


def _remote(attr, call, fn, *args):
    '''Run fn after one ATT round trip (plus the "slow" knob), unless the link drops first.'''
    unit = attr.unit
    if not unit.connected:
        raise _error(ERR + 'Failed', 'Not connected')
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

    _later(ATT_ROUND_TRIP + float(unit.faults.get('slow', 0)), done)


def _offset(options):
    return int(options.get('offset', 0))


def _read_value(obj, call, options):
    attr = _attr_of(obj)
    offset = _offset(options)

    def done():
        fault = attr.unit.faults.get('read')
        if fault:
            raise _error(*fault)
        if attr.kind == 'char' and 'read' not in attr.flags:
            raise _error(ERR + 'NotPermitted', 'Read not permitted')
        if attr.kind == 'desc' and attr.uuid == CCCD:
            value = b'\x01\x00' if attr.parent.sessions else b'\x00\x00'
        elif 'read_empty' in attr.unit.faults:
            value = b''
        else:
            value = attr.remote_value
        if offset > len(value):
            raise _error(ERR + 'InvalidArguments', 'Invalid offset')
        value = value[offset:]
        # bluetoothd stores what it read and announces the new Value before it answers.
        _set_cached_value(attr, value)
        call.reply(dbus.ByteArray(value))

    _remote(attr, call, done)


def _set_cached_value(attr, value):
    attr.cached_value = bytes(value)
    iface = CHAR_IFACE if attr.kind == 'char' else DESC_IFACE
    _update(_mock_obj(attr.path), iface, {'Value': dbus.Array(bytes(value), signature='y')})


def _write_value(obj, call, value, options):
    attr = _attr_of(obj)
    unit = attr.unit
    value = bytes(value)
    if attr.kind == 'desc':
        if attr.uuid == CCCD:
            raise _error(ERR + 'NotPermitted', 'Write not permitted')
        _remote(attr, call, lambda: (setattr(attr, 'remote_value', value), call.reply()))
        return
    kind = str(options['type']) if 'type' in options else None
    if kind in ('request', 'reliable') or (kind is None and 'write' in attr.flags):
        mode = 'request'
    elif kind == 'command' or (kind is None and 'write-without-response' in attr.flags):
        mode = 'command'
    else:
        raise _error(ERR + 'NotSupported', 'Operation is not supported')
    if not unit.connected:
        raise _error(ERR + 'Failed', 'Not connected')
    if mode == 'command' and len(value) > int(unit.faults.get('mtu', DEFAULT_MTU)) - 3:
        raise _error(ERR + 'Failed', 'Failed to initiate write')
    if mode == 'request' and attr.write_pending:
        raise _error(ERR + 'InProgress', 'In Progress')
    attr.write_pending = mode == 'request'

    def done():
        attr.write_pending = False
        fault = unit.faults.get('write')
        if fault:
            raise _error(*fault)
        # BlueZ sends a value longer than one packet as a long write (prepare, execute), which a
        # unit may refuse.
        fault = unit.faults.get('long_write')
        if fault and mode == 'request' and len(value) > int(unit.faults.get('mtu', DEFAULT_MTU)) - 3:
            raise _error(*fault)
        if mode == 'request' and 'write' not in attr.flags:
            raise _error(ERR + 'NotPermitted', 'Write not permitted')
        call.reply()
        # a unit ignores write commands to a characteristic that does not take them
        if mode == 'request' or 'write-without-response' in attr.flags:
            attr.remote_value = value
            _unit_received(attr, value)
        unit.writes_done += 1
        limit = unit.faults.get('drop_after_writes')
        if limit is not None and unit.writes_done >= int(limit):
            _later(0.05, _drop_link, unit, unit.link)

    _remote(attr, call, done)


def _start_notify(obj, call):
    attr = _attr_of(obj)
    if not attr.notifiable():
        raise _error(ERR + 'NotSupported', 'Operation is not supported')
    if not attr.unit.connected:
        raise _error(ERR + 'Failed', 'Not connected')
    if call.sender in attr.sessions:
        call.reply()
        return

    def done():
        fault = attr.unit.faults.get('start_notify')
        if fault:
            raise _error(*fault)
        first = not attr.sessions
        attr.sessions.add(call.sender)
        _watch_sender(call.sender)
        call.reply()
        if first:
            _update(obj, CHAR_IFACE, {'Notifying': dbus.Boolean(True)})
            unit = attr.unit
            if 'drop_after_start_notify' in unit.faults:
                delay = float(unit.faults['drop_after_start_notify'] or 0)
                _later(delay, _drop_link, unit, unit.link)
            if 'notify_flood' in unit.faults:
                _flood(attr, unit.link, time.monotonic(), 0)

    _remote(attr, call, done)


def _stop_notify(obj, call):
    attr = _attr_of(obj)
    if call.sender not in attr.sessions:
        raise _error(ERR + 'Failed', 'No notify session started')
    fault = attr.unit.faults.get('stop_notify')
    slow = float(attr.unit.faults.get('slow', 0))

    def done():
        if fault:
            call.fail(*fault)
            return
        if call.sender in attr.sessions:
            call.reply()
            _end_notify_session(attr, call.sender)
        else:
            call.fail(ERR + 'Failed', 'No notify session started')

    if slow or fault:
        _later(slow, done)
    else:
        done()


def _end_notify_session(attr, sender):
    attr.sessions.discard(sender)
    if not attr.sessions and attr.path in mockobject.objects:
        _update(_mock_obj(attr.path), CHAR_IFACE, {'Notifying': dbus.Boolean(False)})


def _notify(attr, value):
    '''The unit sends a notification; bluetoothd passes it on as a change of Value.'''
    attr.remote_value = bytes(value)
    if attr.sessions and attr.unit.connected:
        _set_cached_value(attr, value)
        attr.unit.notifications_sent += 1
        return True
    return False


FLOOD_TICK = 0.01


def _flood(attr, link, start, sent):
    '''notify_flood: "F1", "F2", ... at the knob's rate (per second) while a client listens on
    this link. A tick that comes late catches up, so the rate holds on average.'''
    unit = attr.unit
    if unit.link != link or not attr.sessions or 'notify_flood' not in unit.faults:
        return
    rate = float(unit.faults['notify_flood'] or 1000)
    due = int((time.monotonic() - start) * rate)
    while sent < due and attr.sessions and unit.connected:
        sent += 1
        _notify(attr, b'F%d' % sent)
    _later(FLOOD_TICK, _flood, attr, link, start, sent)


# ---------------------------------------------------------------------------------------------
# The audio unit: it answers each text command written to ae01 on ae02 of the same service

def _answer(unit, data):
    '''The unit's answer to one command, as bytes.'''
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return b'ERR\r\n'
    if '&' not in text:
        return b'ERR\r\n'
    word, value = text.split('&', 1)
    ok = (word + ' OK\r\n').encode('utf-8')
    bad = (word + ' ERR\r\n').encode('utf-8')
    if word == 'BTNAME':
        if not value or len(value.encode('utf-8')) > 29:
            return bad
        unit.new_name = value
        return ok
    if word == 'SETMAXVOL':
        digits = value.isdecimal() and 8 <= int(value) <= 30
        return ok if digits else bad
    if word in ('BTPIN0', 'BTPIN1', 'BTRESAT'):
        return ok if value == '' else bad
    if word == 'BTPIN':
        return ok if len(value) == 4 and all(c.isdigit() for c in value) else bad
    return b'ERR\r\n'


def _unit_received(attr, data):
    unit = attr.unit
    if attr.uuid != COMMAND_CHAR or attr.parent is None:
        return
    answer = _answer(unit, data)
    reply_char = next((c for c in attr.parent.children if c.uuid == REPLY_CHAR), None)
    restart = data == b'BTRESAT&'
    if reply_char is not None and 'no_reply' not in unit.faults:
        if 'notify_empty' in unit.faults:
            answer = b''
        delay = UNIT_ANSWER_TIME + float(unit.faults.get('slow', 0))
        _later(delay, _send_answer, reply_char, answer, unit.link)
    if restart:
        if unit.new_name:
            unit.name, unit.new_name = unit.new_name, None
        if 'restart_drops' in unit.faults:
            delay = float(unit.faults['restart_drops'] or 0.5)
            _later(UNIT_ANSWER_TIME + delay, _drop_link, unit, unit.link)


def _send_answer(reply_char, answer, link):
    if reply_char.unit.link == link and reply_char.unit.connected:
        _notify(reply_char, answer)


# ---------------------------------------------------------------------------------------------
# Control interface for the tests (org.bluez.Mock on '/')

def load(mock, parameters):
    global _S  # pylint: disable=global-statement
    _bluez5.load(mock, parameters)
    old = getattr(mock, 'sim_state', None)
    if old is not None:
        old.cancel_timers()
    _S = _State(mock)
    mock.sim_state = _S
    mock.AddMethod(BLUEZ_MOCK_IFACE, 'Reset', '', '', lambda self: _reset_all(self))


def _reset_all(_mock):
    '''org.bluez.Mock.Reset: remove every adapter, device and GATT object; clear knobs and
    call logs. (Added in load() so that dbusmock's own org.freedesktop.DBus.Mock.Reset stays.)'''
    _S.cancel_timers()
    for name in list(_S.adapters):
        _remove_adapter(name)
    for watch in _S.watches.values():
        watch.cancel()
    _S.watches.clear()
    _S.units.clear()
    _S.gatt.clear()
    _S.calls.clear()
    _S.temporary_timeout = 30.0
    for obj in mockobject.objects.values():
        obj.call_log = []


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):  # pylint: disable=unused-argument
    '''Add a powered adapter, e.g. AddAdapter("hci0", "my-computer"); returns its path.'''
    path = '/org/bluez/' + device_name
    if device_name in _S.adapters:
        raise _error(MOCK_ERR + 'AlreadyExists', f'Adapter {device_name} exists')
    digit = int(device_name[-1]) if device_name[-1:].isdigit() else 0
    address = ':'.join(f'{digit + i:02d}' for i in range(6))
    props = {
        'Address': dbus.String(address),
        'AddressType': dbus.String('public'),
        'Name': dbus.String(system_name),
        'Alias': dbus.String(system_name),
        'Class': dbus.UInt32(0x10010c),
        'Powered': dbus.Boolean(True),
        'Discoverable': dbus.Boolean(False),
        'DiscoverableTimeout': dbus.UInt32(180),
        'Pairable': dbus.Boolean(True),
        'PairableTimeout': dbus.UInt32(0),
        'Discovering': dbus.Boolean(False),
        'UUIDs': dbus.Array([GAP_SERVICE, GATT_SERVICE], signature='s'),
        'Modalias': dbus.String('usb:v1D6Bp0246d0542'),
        'Roles': dbus.Array(['central', 'peripheral'], signature='s'),
    }
    obj = _add_object(path, ADAPTER_IFACE, props)
    _S.adapters[device_name] = _Adapter(device_name, path)
    _export(obj, ADAPTER_IFACE, 'StartDiscovery', '', '', _adapter_start_discovery)
    _export(obj, ADAPTER_IFACE, 'StopDiscovery', '', '', _adapter_stop_discovery)
    _export(obj, ADAPTER_IFACE, 'SetDiscoveryFilter', 'a{sv}', '', _adapter_set_discovery_filter)
    _export(obj, ADAPTER_IFACE, 'GetDiscoveryFilters', '', 'as', _adapter_get_discovery_filters)
    _export(obj, ADAPTER_IFACE, 'RemoveDevice', 'o', '', _adapter_remove_device)
    return path


def _remove_adapter(name):
    adapter = _adapter(name)
    for unit in [u for u in _S.units.values() if u.adapter is adapter]:
        _drop_link(unit)
        _unexport_device(unit)
        del _S.units[unit.address]
    _remove_object(adapter.path)
    del _S.adapters[adapter.name]


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def RemoveAdapter(self, device_name):  # pylint: disable=unused-argument
    '''The adapter goes away (unplugged), with its devices.'''
    _remove_adapter(device_name)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def SetAdapterPowered(self, adapter_name, powered):  # pylint: disable=unused-argument
    '''Power the adapter on or off. Off ends discoveries and links and forgets temporary
    devices, as bluetoothd does.'''
    adapter = _adapter(adapter_name)
    obj = _mock_obj(adapter.path)
    if bool(powered) == adapter.powered:
        return
    if not powered:
        for unit in [u for u in _S.units.values() if u.adapter is adapter]:
            if unit.connect_call is not None:
                unit.connect_call.fail(ERR + 'Failed', 'Software caused connection abort')
                unit.connect_call = None
            _drop_link(unit)
        was_discovering = adapter.discovering
        adapter.sessions.clear()
        adapter.powered = False
        if was_discovering:
            for address in sorted(adapter.found):
                unit = _S.units.get(address)
                if unit and unit.exported:
                    _update(_mock_obj(unit.path), DEVICE_IFACE, {}, ['RSSI'])
            adapter.found.clear()
            _update(obj, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
        for unit in [u for u in _S.units.values() if u.adapter is adapter]:
            if unit.temporary:
                _unexport_device(unit)
    adapter.powered = bool(powered)
    _update(obj, ADAPTER_IFACE, {'Powered': dbus.Boolean(adapter.powered)})


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sssns', out_signature='o')
def AddLeDevice(self, adapter_name, address, name, rssi, profile):  # pylint: disable=unused-argument
    '''An LE device starts advertising. Its Device1 object appears when a discovery hears
    it (at once when one is running). name "" = it has no name. Returns its object path.'''
    adapter = _adapter(adapter_name)
    address = str(address).upper()
    parts = address.split(':')
    if len(parts) != 6 or not all(len(p) == 2 and all(c in '0123456789ABCDEF' for c in p)
                                  for p in parts):
        raise _error(MOCK_ERR + 'InvalidArguments', f'Not a device address: {address}')
    if address in _S.units:
        raise _error(MOCK_ERR + 'AlreadyExists', f'Device {address} exists')
    if profile not in PROFILES:
        raise _error(MOCK_ERR + 'InvalidArguments',
                     f'Unknown profile {profile}; known: {", ".join(sorted(PROFILES))}')
    unit = _Unit(adapter, address, str(name) or None, int(rssi))
    _S.units[address] = unit
    _build_profile(unit, profile)
    if _hears(adapter, unit):
        _advertisement_heard(unit)
    return dbus.ObjectPath(unit.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='o')
def MakeDeviceKnown(self, address):  # pylint: disable=unused-argument
    '''bluetoothd already holds the device from an earlier discovery: its Device1 object is
    there now, without RSSI.'''
    unit = _unit(address)
    if not unit.exported:
        _export_device(unit, with_rssi=False)
    return dbus.ObjectPath(unit.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def RemoveLeDevice(self, address):  # pylint: disable=unused-argument
    '''The device leaves: its link drops and bluetoothd forgets it.'''
    unit = _unit(address)
    if unit.connect_call is not None:
        unit.connect_call.fail(ERR + 'Failed', 'le-connection-abort-by-local')
        unit.connect_call = None
    _drop_link(unit)
    _unexport_device(unit)
    del _S.units[unit.address]


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='o')
def AddGattService(self, device, uuid):  # pylint: disable=unused-argument
    '''Add a primary service to a device's GATT database; returns its path.'''
    unit = next((u for u in _S.units.values() if u.path == str(device)), None)
    if unit is None:
        raise _error(MOCK_ERR + 'NoSuchDevice', f'No simulated device at {device}')
    service = _add_service(unit, str(uuid))
    if unit.resolved:
        uuids = sorted({GAP_SERVICE, GATT_SERVICE} | {s.uuid for s in unit.services})
        _update(_mock_obj(unit.path), DEVICE_IFACE, {'UUIDs': dbus.Array(uuids, signature='s')})
    return dbus.ObjectPath(service.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='osasay', out_signature='o',
                     byte_arrays=True)
def AddGattCharacteristic(self, service, uuid, flags, value):  # pylint: disable=unused-argument
    '''Add a characteristic (and, for notify/indicate, its 0x2902 descriptor); returns its
    path. value is what the device holds, returned by reads.'''
    owner = next((u for u in _S.units.values() for s in u.services if s.path == str(service)),
                 None)
    if owner is None:
        raise _error(MOCK_ERR + 'NoSuchService', f'No simulated service at {service}')
    svc = next(s for s in owner.services if s.path == str(service))
    return dbus.ObjectPath(_add_characteristic(svc, str(uuid), [str(f) for f in flags],
                                               bytes(value)).path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='o')
def CharacteristicPath(self, address, uuid):  # pylint: disable=unused-argument
    '''Object path of the device's first characteristic with that UUID (exported or not).'''
    unit = _unit(address)
    uuid = str(uuid).lower()
    for service in unit.services:
        for char in service.children:
            if char.uuid == uuid:
                return dbus.ObjectPath(char.path)
    raise _error(MOCK_ERR + 'NoSuchCharacteristic', f'{address} has no characteristic {uuid}')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ssss', out_signature='')
def SetFault(self, address, step, error_name, message):  # pylint: disable=unused-argument
    '''Make one step of the device misbehave (see sim/README.md for the steps).'''
    unit = _unit(address)
    step = str(step)
    if step in ERROR_STEPS:
        unit.faults[step] = (str(error_name) or ERR + 'Failed', str(message) or 'Operation failed')
    elif step in FLAG_STEPS:
        unit.faults[step] = True
    elif step in VALUE_STEPS:
        try:
            float(str(message) or 0)
        except ValueError as e:
            raise _error(MOCK_ERR + 'InvalidArguments', f'{step} needs a number') from e
        unit.faults[step] = str(message)
    else:
        raise _error(MOCK_ERR + 'InvalidArguments', f'Unknown step {step}')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def ClearFaults(self, address):  # pylint: disable=unused-argument
    '''The device behaves again (a Connect already hanging stays so until Disconnect).'''
    _unit(address).faults.clear()


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='')
def SetDiscoveryFault(self, adapter_name, error_name, message):  # pylint: disable=unused-argument
    '''StartDiscovery on the adapter fails with that error; error_name "" ends the fault.'''
    adapter = _adapter(adapter_name)
    adapter.fault = (str(error_name), str(message) or 'Operation failed') if error_name else None


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='d', out_signature='')
def SetTemporaryTimeout(self, seconds):  # pylint: disable=unused-argument
    '''How long an unconnected device stays after the discovery that found it ends
    (bluetoothd's TemporaryTimeout, 30 s); 0 keeps them.'''
    _S.temporary_timeout = float(seconds)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ssay', out_signature='', byte_arrays=True)
def EmitNotification(self, address, char_uuid, value):  # pylint: disable=unused-argument
    '''The device notifies this value on the characteristic. Fails unless a client has
    notifications on (a unit cannot notify before its CCCD is written).'''
    unit = _unit(address)
    attr = next((c for s in unit.services for c in s.children if c.uuid == str(char_uuid).lower()),
                None)
    if attr is None:
        raise _error(MOCK_ERR + 'NoSuchCharacteristic', f'{address} has no {char_uuid}')
    if not unit.connected:
        raise _error(MOCK_ERR + 'NotConnected', f'{address} is not connected')
    if not _notify(attr, bytes(value)):
        raise _error(MOCK_ERR + 'NotNotifying', f'Notifications of {char_uuid} are off')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='u')
def NotificationsSent(self, address):  # pylint: disable=unused-argument
    '''How many notifications the device sent while a client listened, since it was added.'''
    return dbus.UInt32(_unit(address).notifications_sent)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='a(dossav)')
def GetCallLog(self):  # pylint: disable=unused-argument
    '''Every call to an adapter, device or GATT object since Reset/ClearCallLog, in order:
    (time.time(), object path, interface, method, args). Survives the objects' removal.'''
    return dbus.Array([dbus.Struct((t, dbus.ObjectPath(p), i, m, dbus.Array(a, signature='v')))
                       for t, p, i, m, a in _S.calls], signature='(dossav)')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='')
def ClearCallLog(self):  # pylint: disable=unused-argument
    '''Empty GetCallLog and the GetCalls log of every object.'''
    _S.calls.clear()
    for obj in mockobject.objects.values():
        obj.call_log = []


SCENARIOS = {
    # (adapter powered, [(address, name, rssi, profile)])
    'empty': (True, []),
    'standard': (True, [('C0:FF:EE:00:00:01', 'AU-1 Living Room', -52, 'audio_unit')]),
    'demo': (True, [
        ('C0:FF:EE:00:00:01', 'AU-1 Living Room', -45, 'audio_unit'),
        ('C0:FF:EE:00:00:02', 'AU-1 Kitchen', -62, 'audio_unit'),
        ('5A:3C:71:8E:20:D4', '', -68, 'none'),
        ('C0:FF:EE:00:00:03', 'AU-1 Garage', -80, 'audio_unit'),
    ]),
    'powered_off': (False, [('C0:FF:EE:00:00:01', 'AU-1 Living Room', -52, 'audio_unit')]),
}


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def LoadScenario(self, name):
    '''Reset, then set up a named scene: "empty", "standard", "demo", "powered_off" (all on
    hci0) or "no_adapter".'''
    name = str(name)
    if name != 'no_adapter' and name not in SCENARIOS:
        raise _error(MOCK_ERR + 'InvalidArguments',
                     f'Unknown scenario {name}; known: no_adapter, {", ".join(SCENARIOS)}')
    _reset_all(self)
    if name == 'no_adapter':
        return
    powered, devices = SCENARIOS[name]
    AddAdapter(self, 'hci0', 'workbench')
    for address, dev_name, rssi, profile in devices:
        AddLeDevice(self, 'hci0', address, dev_name, rssi, profile)
    if not powered:
        SetAdapterPowered(self, 'hci0', False)
