# SPDX-License-Identifier: MIT
'''Adapter1: adapters, their power, discovery sessions per client with their filters, and what a
running discovery hears of the units' advertisements.'''

import dbus
import dbus.lowlevel
from dbusmock import mockobject
from gi.repository import GLib

from . import device
from .calls import SimObject, bluez_method
from .names import (ADAPTER_IFACE, DEVICE_IFACE, ERR, GAP_SERVICE, GATT_SERVICE, MOCK_ERR,
                    error)

# A discovery hears the first unit this long after it starts, and each further one a little later.
FIRST_ADVERTISEMENT = 0.10
ADVERTISEMENT_SPACING = 0.05
# bluetoothd signals RSSI changes from this many dBm on.
RSSI_THRESHOLD = 8
# How bluetoothd announces a new name heard from a device it holds (SetRenameWay): with the new
# RSSI in one PropertiesChanged, as it usually does, or in a PropertiesChanged of its own this long
# after the one with the RSSI.
RENAME_TOGETHER = 'together'
RENAME_AFTER = 'after'
RENAME_WAYS = (RENAME_TOGETHER, RENAME_AFTER)
RENAME_AFTER_DELAY = 0.7

# SetPowerFault: a client's Set of Powered is never answered, or answered without powering on.
POWER_NO_REPLY = 'no_reply'
POWER_STAYS_OFF = 'stays_off'

FILTER_KEYS = ['UUIDs', 'RSSI', 'Pathloss', 'Transport', 'DuplicateData', 'Discoverable',
               'Pattern']


class Adapter:
    '''One adapter (hci0, ...) as bluetoothd sees it.'''

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.powered = True
        self.blocked = False        # held off by rfkill (the radio switch)
        self.power_state_shown = False  # Adapter1.PowerState exported (see show_power_state)
        self.sessions = {}          # sender -> discovery filter, while its discovery runs
        self.pending_filters = {}   # sender -> filter set before its StartDiscovery
        self.found = set()          # addresses the running discovery heard
        self.fault = None           # (error name, message) for StartDiscovery
        # How a client's Set of Powered goes (SetPowerFault): None as bluetoothd, POWER_NO_REPLY,
        # POWER_STAYS_OFF, or (error name, message)
        self.power_fault = None
        self.unanswered = []        # Set calls that POWER_NO_REPLY holds without an answer

    @property
    def discovering(self):
        return bool(self.sessions)


class AdapterObject(SimObject):
    '''/org/bluez/hciN'''

    def __init__(self, sim, path, interface, props, adapter):
        super().__init__(sim, path, interface, props)
        self.adapter = adapter

    @bluez_method(ADAPTER_IFACE, '')
    def StartDiscovery(self, call):
        start_discovery(self.sim, self.adapter, call)

    @bluez_method(ADAPTER_IFACE, '')
    def StopDiscovery(self, call):
        adapter = self.adapter
        if not adapter.powered:
            raise error(ERR + 'NotReady', 'Resource Not Ready')
        if call.sender not in adapter.sessions:
            raise error(ERR + 'Failed', 'No discovery started')
        call.reply()
        end_discovery_session(self.sim, adapter, call.sender)

    @bluez_method(ADAPTER_IFACE, 'a{sv}')
    def SetDiscoveryFilter(self, call, filt):
        adapter = self.adapter
        if not adapter.powered:
            raise error(ERR + 'NotReady', 'Resource Not Ready')
        if any(k not in FILTER_KEYS for k in filt) or \
                str(filt.get('Transport', 'auto')) not in ('auto', 'bredr', 'le'):
            raise error(ERR + 'InvalidArguments', 'Invalid arguments in method call')
        filt = {str(k): v for k, v in filt.items()}
        if call.sender in adapter.sessions:
            adapter.sessions[call.sender] = filt
        else:
            adapter.pending_filters[call.sender] = filt
        call.reply()

    @bluez_method(ADAPTER_IFACE, '', 'as')
    def GetDiscoveryFilters(self, call):
        call.reply(dbus.Array(FILTER_KEYS, signature='s'))

    @bluez_method(dbus.PROPERTIES_IFACE, 'ssv')
    def Set(self, call, interface, name, value):
        '''A client sets a property, Powered as bluetoothd: on while rfkill blocks the adapter →
        org.bluez.Error.Blocked; other properties as dbusmock sets them.'''
        adapter = self.adapter
        if str(interface) != ADAPTER_IFACE or str(name) != 'Powered':
            mockobject.DBusMockObject.Set(self, interface, name, value)
            call.reply()
            return
        fault = adapter.power_fault
        if fault == POWER_NO_REPLY:
            adapter.unanswered.append(call)
            return
        if isinstance(fault, tuple):
            raise error(*fault)
        if fault != POWER_STAYS_OFF:
            set_powered(self.sim, adapter, bool(value))
        call.reply()

    @bluez_method(ADAPTER_IFACE, 'o')
    def RemoveDevice(self, call, path):
        unit = next((u for u in self.sim.units.values() if u.path == str(path) and u.exported),
                    None)
        if unit is None or not str(path).startswith(self.path + '/'):
            raise error(ERR + 'DoesNotExist', 'Does Not Exist')
        device.drop_link(self.sim, unit)
        device.unexport(self.sim, unit)
        call.reply()


def add_adapter(sim, name, alias):
    '''A powered adapter appears; returns its path.'''
    path = '/org/bluez/' + name
    if name in sim.adapters:
        raise error(MOCK_ERR + 'AlreadyExists', f'Adapter {name} exists')
    digit = int(name[-1]) if name[-1:].isdigit() else 0
    address = ':'.join(f'{digit + i:02d}' for i in range(6))
    props = {
        'Address': dbus.String(address),
        'AddressType': dbus.String('public'),
        'Name': dbus.String(alias),
        'Alias': dbus.String(alias),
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
    adapter = Adapter(name, path)
    sim.add_object(AdapterObject, path, ADAPTER_IFACE, props, adapter)
    sim.adapters[name] = adapter
    return path


def remove_adapter(sim, name):
    '''The adapter is unplugged: its devices go with it.'''
    adapter = sim.adapter(name)
    for unit in [u for u in sim.units.values() if u.adapter is adapter]:
        device.drop_link(sim, unit)
        device.unexport(sim, unit)
        del sim.units[unit.address]
    sim.remove_object(adapter.path)
    del sim.adapters[adapter.name]


def set_powered(sim, adapter, powered):
    '''Off ends discoveries and links and forgets temporary devices, as bluetoothd does.'''
    obj = sim.object(adapter.path)
    if bool(powered) == adapter.powered:
        return
    if powered and adapter.blocked:
        raise error(ERR + 'Blocked', 'Blocked through rfkill')
    if not powered:
        for unit in [u for u in sim.units.values() if u.adapter is adapter]:
            if unit.connect_call is not None:
                unit.connect_call.fail(ERR + 'Failed', 'Software caused connection abort')
                unit.connect_call = None
            device.drop_link(sim, unit)
        was_discovering = adapter.discovering
        adapter.sessions.clear()
        adapter.powered = False
        if was_discovering:
            _forget_rssi(sim, adapter)
            sim.update(obj, ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
        for unit in [u for u in sim.units.values() if u.adapter is adapter]:
            if unit.temporary:
                device.unexport(sim, unit)
    adapter.powered = bool(powered)
    sim.update(obj, ADAPTER_IFACE,
               {'Powered': dbus.Boolean(adapter.powered), **_power_state(adapter)})


def _power_state(adapter):
    '''Adapter1.PowerState as bluetoothd words it, where it shows it.'''
    if not adapter.power_state_shown:
        return {}
    if adapter.blocked:
        return {'PowerState': dbus.String('off-blocked')}
    return {'PowerState': dbus.String('on' if adapter.powered else 'off')}


def show_power_state(sim, adapter, shown):
    '''bluetoothd 5.66 exports Adapter1.PowerState only with its experimental features on
    (main.conf Experimental = true); later releases always do.'''
    adapter.power_state_shown = bool(shown)
    if shown:
        sim.update(sim.object(adapter.path), ADAPTER_IFACE, _power_state(adapter))
    else:
        sim.update(sim.object(adapter.path), ADAPTER_IFACE, {}, ['PowerState'])


def set_blocked(sim, adapter, blocked):
    '''The radio switch (rfkill): blocking powers the adapter off and holds it off; unblocking
    powers it on again, as bluetoothd restores the power when rfkill lets go.'''
    if bool(blocked) == adapter.blocked:
        return
    if blocked:
        adapter.blocked = True
        if adapter.powered:
            set_powered(sim, adapter, False)
        else:
            sim.update(sim.object(adapter.path), ADAPTER_IFACE, _power_state(adapter))
        return
    adapter.blocked = False
    set_powered(sim, adapter, True)


def start_discovery(sim, adapter, call):
    if not adapter.powered:
        raise error(ERR + 'NotReady', 'Resource Not Ready')
    if adapter.fault:
        raise error(*adapter.fault)
    if call.sender in adapter.sessions:
        raise error(ERR + 'InProgress', 'Operation already in progress')
    was_discovering = adapter.discovering
    adapter.sessions[call.sender] = adapter.pending_filters.pop(call.sender, {})
    sim.watch_client(call.sender)
    call.reply()
    if not was_discovering:
        sim.update(sim.object(adapter.path), ADAPTER_IFACE, {'Discovering': dbus.Boolean(True)})
        order = [u for u in sim.units.values() if u.adapter is adapter]
        for i, unit in enumerate(order):
            sim.later(FIRST_ADVERTISEMENT + ADVERTISEMENT_SPACING * i,
                      advertisement_heard, sim, unit)


def end_discovery_session(sim, adapter, sender):
    adapter.sessions.pop(sender, None)
    if adapter.discovering:
        return
    sim.update(sim.object(adapter.path), ADAPTER_IFACE, {'Discovering': dbus.Boolean(False)})
    # bluetoothd forgets the RSSI of what the discovery found, and drops temporary devices
    # some time after.
    _forget_rssi(sim, adapter)
    for unit in sim.units.values():
        if unit.adapter is adapter and unit.exported and unit.temporary and not unit.connected:
            device.arm_temporary_timer(sim, unit)


def _forget_rssi(sim, adapter):
    for address in sorted(adapter.found):
        unit = sim.units.get(address)
        if unit and unit.exported:
            sim.update(sim.object(unit.path), DEVICE_IFACE, {}, ['RSSI'])
    adapter.found.clear()


def hears(adapter, unit):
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


def advertises(sim, unit):
    '''The unit advertises again (its link went down): a running discovery hears it soon.'''
    if hears(unit.adapter, unit):
        sim.later(FIRST_ADVERTISEMENT, advertisement_heard, sim, unit)


def advertisement_heard(sim, unit):
    if sim.units.get(unit.address) is not unit or not hears(unit.adapter, unit):
        return
    unit.adapter.found.add(unit.address)
    sim.cancel(unit.temp_timer)
    unit.temp_timer = None
    if not unit.exported:
        device.export(sim, unit, with_rssi=True)
        return
    obj = sim.object(unit.path)
    props = obj.props[DEVICE_IFACE]
    changed = {}
    old = int(props.get('RSSI', 0))
    if old == 0 or abs(old - unit.rssi) >= RSSI_THRESHOLD:
        changed['RSSI'] = dbus.Int16(unit.rssi)
    renamed = bool(unit.name) and props.get('Name') != unit.name
    if renamed and sim.rename_way == RENAME_AFTER:
        sim.later(RENAME_AFTER_DELAY, _name_heard, sim, unit)
    elif renamed:
        changed.update(_name_props(unit))
    if changed:
        sim.update(obj, DEVICE_IFACE, changed)


def _name_props(unit):
    # bluetoothd changes the Alias along with the Name unless the user set one of their own, which
    # the simulator does not model.
    return {'Name': dbus.String(unit.name), 'Alias': dbus.String(unit.name)}


def _name_heard(sim, unit):
    '''The new name that a discovery heard, announced on its own (RENAME_AFTER).'''
    if sim.units.get(unit.address) is not unit or not unit.exported or not unit.name:
        return
    sim.update(sim.object(unit.path), DEVICE_IFACE, _name_props(unit))


# StartStrengthFlood: the strengths it announces alternate between these two, both weaker than
# what the program lists, RSSI_THRESHOLD apart so that bluetoothd would signal each one.
FLOOD_RSSI = (-79, -79 - RSSI_THRESHOLD)
# How often the flood wakes up to send what is due by then.
FLOOD_TICK_MS = 5


class StrengthFlood:
    '''Another program's discovery in a crowded room: bluetoothd announces a new strength of one
    device after another (a PropertiesChanged of Device1's RSSI), `rate` a second, round the
    devices it holds. Each signal is sent as one ready-made message, past dbusmock's EmitSignal
    (which logs and checks every one), so that Python keeps up with thousands a second; the
    objects' RSSI is kept as announced, for GetManagedObjects and Get.'''

    def __init__(self, sim, paths, rate):
        self.sim = sim
        self.paths = paths
        self.rate = float(rate)
        self.sent = 0
        self.turn = 0
        self.started = GLib.get_monotonic_time()
        self.ended = None
        self.source = GLib.timeout_add(FLOOD_TICK_MS, self._tick)

    def _tick(self):
        if self.source is None:
            return False
        elapsed = (GLib.get_monotonic_time() - self.started) / 1e6
        due = int(elapsed * self.rate) - self.sent
        connection = self.sim.main.connection
        for _ in range(max(0, due)):
            path = self.paths[self.turn % len(self.paths)]
            rssi = dbus.Int16(FLOOD_RSSI[(self.turn // len(self.paths)) % 2])
            self.turn += 1
            if not self.sim.exported(path):
                continue
            self.sim.object(path).props[DEVICE_IFACE]['RSSI'] = rssi
            message = dbus.lowlevel.SignalMessage(path, dbus.PROPERTIES_IFACE, 'PropertiesChanged')
            message.append(DEVICE_IFACE, dbus.Dictionary({'RSSI': rssi}, signature='sv'),
                           dbus.Array([], signature='s'), signature='sa{sv}as')
            connection.send_message(message)
            self.sent += 1
        return True

    def stop(self):
        '''Ends the flood; (signals sent, seconds it ran).'''
        if self.source is not None:
            GLib.source_remove(self.source)
            self.source = None
            self.ended = GLib.get_monotonic_time()
        return self.sent, (self.ended - self.started) / 1e6


def start_flood(sim, adapter, rate):
    '''A flood of strengths of the devices the adapter holds; replaces one already running.'''
    stop_flood(sim)
    paths = [u.path for u in sim.units.values() if u.adapter is adapter and u.exported]
    if not paths:
        raise error(MOCK_ERR + 'InvalidArguments', f'{adapter.name} holds no device')
    if not float(rate) > 0:
        raise error(MOCK_ERR + 'InvalidArguments', f'Not a rate: {rate}')
    sim.flood = StrengthFlood(sim, paths, rate)


def stop_flood(sim):
    flood, sim.flood = sim.flood, None
    return flood.stop() if flood is not None else (0, 0.0)
