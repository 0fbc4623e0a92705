# SPDX-License-Identifier: MIT
'''Device1: the units as bluetoothd holds them (exported when heard or made known, temporary
until connected), connecting, disconnecting, and links that drop.'''

import dbus

from . import faults
from . import gatt
from .calls import SimObject, bluez_method
from .names import DEVICE_IFACE, ERR, GAP_SERVICE, GATT_SERVICE, error

CONNECT_TIME = 0.10     # from Connect to the link being up
RESOLVE_TIME = 0.10     # from the link being up to ServicesResolved
ANNOUNCE_TIME = 0.05    # from the answer to Connect to the announcement of Connected
CLASSIC_IDLE_TIME = 1.0  # an idle classic link, with no profile on it, is let go


class Unit:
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
        self.links_made = 0
        self.connect_call = None
        self.disconnect_calls = []
        self.disconnecting = False
        self.pending_calls = set()
        self.gatt_exported = False
        self.next_handle = 0x000a   # 0x0001-0x0009 hold GAP and GATT, not exported by bluetoothd
        self.services = []      # gatt.Attr of kind 'service', in handle order
        self.faults = {}        # step -> setting, see faults.py
        self.writes_done = 0
        self.new_name = None    # taken by BTNAME, in effect after BTRESAT
        self.notifications_sent = 0     # notifications that reached a listener

    def service_uuids(self):
        '''Device1.UUIDs once the services are resolved.'''
        return dbus.Array(sorted({GAP_SERVICE, GATT_SERVICE} | {s.uuid for s in self.services}),
                          signature='s')


class DeviceObject(SimObject):
    '''/org/bluez/hciN/dev_XX_XX_XX_XX_XX_XX'''
    # Pairing and profiles: the units take none, whatever the arguments.
    # pylint: disable=unused-argument

    def __init__(self, sim, path, interface, props, unit):
        super().__init__(sim, path, interface, props)
        self.unit = unit

    @bluez_method(DEVICE_IFACE, '')
    def Connect(self, call):
        connect(self.sim, self.unit, call)

    @bluez_method(DEVICE_IFACE, '')
    def Disconnect(self, call):
        disconnect(self.sim, self.unit, call)

    @bluez_method(DEVICE_IFACE, '')
    def Pair(self, call):
        _not_supported()

    @bluez_method(DEVICE_IFACE, '')
    def CancelPairing(self, call):
        _not_supported()

    @bluez_method(DEVICE_IFACE, 's')
    def ConnectProfile(self, call, uuid):
        _not_supported()

    @bluez_method(DEVICE_IFACE, 's')
    def DisconnectProfile(self, call, uuid):
        _not_supported()


def _not_supported():
    raise error(ERR + 'NotSupported', 'Operation is not supported')


def _props(unit, with_rssi):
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


def export(sim, unit, with_rssi):
    '''bluetoothd now holds the device: its Device1 object appears.'''
    sim.add_object(DeviceObject, unit.path, DEVICE_IFACE, _props(unit, with_rssi), unit)
    unit.exported = True


def unexport(sim, unit):
    '''bluetoothd forgets the device: its GATT objects and Device1 object go.'''
    if not unit.exported:
        return
    sim.cancel(unit.temp_timer)
    unit.temp_timer = None
    if unit.connect_call:
        unit.connect_call = None   # bluetoothd drops such a call without an answer
    gatt.unexport(sim, unit)
    sim.remove_object(unit.path)
    unit.exported = False
    unit.temporary = True
    unit.adapter.found.discard(unit.address)


def arm_temporary_timer(sim, unit):
    '''A device never connected goes TemporaryTimeout after the discovery that found it.'''
    sim.cancel(unit.temp_timer)
    unit.temp_timer = None
    if sim.temporary_timeout > 0:
        unit.temp_timer = sim.later(sim.temporary_timeout, _temporary_expired, sim, unit)


def _temporary_expired(sim, unit):
    unit.temp_timer = None
    if unit.temporary and not unit.connected and not unit.adapter.discovering:
        unexport(sim, unit)


def connect(sim, unit, call):
    if not unit.adapter.powered:
        raise error(ERR + 'NotReady', 'Resource Not Ready')
    if unit.connected and faults.is_on(unit, 'paired_over_classic'):
        # the classic link is up, and still no profile to start on it
        raise error(ERR + 'NotAvailable', 'br-connection-profile-unavailable')
    if unit.connected:
        call.reply()
        return
    if unit.connect_call is not None or faults.take(unit, 'connect_busy'):
        raise error(ERR + 'InProgress', 'In Progress')
    unit.temporary = False
    sim.cancel(unit.temp_timer)
    unit.temp_timer = None
    unit.connect_call = call
    if faults.over_classic(unit):
        sim.update(sim.object(unit.path), DEVICE_IFACE, {'Paired': dbus.Boolean(True)})
    if faults.is_on(unit, 'connect_hang'):
        return      # answered only by Disconnect ("Cancelled")
    sim.later(CONNECT_TIME, _link_up, sim, unit, call)


def _link_up(sim, unit, call):
    if unit.connect_call is not call:
        return
    unit.connect_call = None
    fault = faults.error_of(unit, 'connect')
    if fault:
        call.fail(*fault)
        return
    # the connection was set up and aborted on the radio: peers try again
    if faults.take(unit, 'connect_aborts'):
        call.fail(ERR + 'Failed', 'le-connection-abort-by-local')
        return
    if not unit.adapter.powered:
        call.fail(ERR + 'Failed', 'le-connection-abort-by-local')
        return
    if faults.is_on(unit, 'paired_over_classic'):
        _classic_link_up(sim, unit, call)
        return
    if faults.is_on(unit, 'sound_over_classic'):
        _sound_link_up(sim, unit, call)
        return
    unit.connected = True
    unit.link += 1
    unit.links_made += 1
    unit.writes_done = 0
    # bluetoothd answers Connect once the link is up, before the services, and announces what
    # changed only after its answer (its property changes go out from its main loop, later): a
    # client must not take the view's Connected false for a link lost (seen on the bed)
    call.reply()
    sim.later(ANNOUNCE_TIME, _announce_connected, sim, unit, unit.link)
    sim.later(RESOLVE_TIME, _resolve_services, sim, unit, unit.link)


def _classic_link_up(sim, unit, call):
    '''bluetoothd 5.66 connects a unit bonded over BR/EDR only on that bearer: the link comes up
    and its SDP records resolve, no GATT service is exported, and with no audio profile to start
    Connect is refused; the idle link goes down a moment later.'''
    unit.connected = True
    unit.link += 1
    unit.resolved = True
    device = sim.object(unit.path)
    sim.update(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    # as bluetoothd: the SDP records resolve, then Connect finds no profile to start
    sim.update(device, DEVICE_IFACE, {
        'UUIDs': dbus.Array(['0000110b-0000-1000-8000-00805f9b34fb'], signature='s'),
        'ServicesResolved': dbus.Boolean(True)})
    call.fail(ERR + 'NotAvailable', 'br-connection-profile-unavailable')
    sim.later(CLASSIC_IDLE_TIME, drop_link, sim, unit, unit.link)


def _announce_connected(sim, unit, link):
    # bluetoothd 5.66 leaves Connected unannounced when the kernel's Device Connected event comes
    # after the ATT channel ("Device ... is already connected", seen on the bed for quick reconnections)
    if unit.link != link or not unit.connected:
        return
    if unit.links_made > 1 and faults.is_on(unit, 'reconnect_unannounced'):
        sim.object(unit.path).props[DEVICE_IFACE]['Connected'] = dbus.Boolean(True)  # read, never signalled
        return
    sim.update(sim.object(unit.path), DEVICE_IFACE, {'Connected': dbus.Boolean(True)})


def _resolve_services(sim, unit, link):
    if unit.link != link or not unit.connected or faults.is_on(unit, 'services_never_resolved'):
        return
    late = faults.services_late(unit)
    if late is None:
        gatt.export(sim, unit)
    unit.resolved = True
    sim.update(sim.object(unit.path), DEVICE_IFACE, {
        'UUIDs': unit.service_uuids(),
        'ServicesResolved': dbus.Boolean(True)})
    if late is not None:
        # bluetoothd sends its announcements in batches, one object's after another's: the
        # services may come after ServicesResolved (seen on the bed after its adapter came back on)
        sim.later(late, gatt.export, sim, unit)


def _sound_link_up(sim, unit, call):
    '''bluetoothd 5.87 (and 5.66 with classic keys only) connects a unit paired for sound on the
    classic bearer and its sound profile there, and Connect succeeds. The GATT services it kept
    from an earlier LE link stay on the bus, and each call on them fails "Not connected" (no ATT
    over that link); the sound profile holds the link until Disconnect (seen on the bed).'''
    unit.connected = True
    unit.link += 1
    unit.links_made += 1
    unit.resolved = True
    gatt.export(sim, unit)
    device = sim.object(unit.path)
    sim.update(device, DEVICE_IFACE, {'Connected': dbus.Boolean(True)})
    call.reply()
    sim.update(device, DEVICE_IFACE, {
        'UUIDs': dbus.Array(['0000110b-0000-1000-8000-00805f9b34fb'], signature='s'),
        'ServicesResolved': dbus.Boolean(True)})


def disconnect(sim, unit, call):
    fault = faults.error_of(unit, 'disconnect')
    if fault:
        raise error(*fault)
    if unit.connect_call is not None:
        unit.connect_call.fail(ERR + 'Failed', 'Cancelled')
        unit.connect_call = None
    if not unit.connected:
        call.reply()
        return
    unit.disconnect_calls.append(call)
    if not unit.disconnecting:
        unit.disconnecting = True
        sim.later(faults.disconnect_delay(unit), drop_link, sim, unit, unit.link, True)


def drop_link(sim, unit, link=None, asked=False):
    '''The link goes down: asked for by Disconnect, lost, or the unit restarted. With `link`,
    only if that link is still the current one.'''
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
    gatt.link_dropped(sim, unit)
    for call in unit.disconnect_calls:
        call.reply()
    unit.disconnect_calls = []
    changed = {'ServicesResolved': dbus.Boolean(False)} if unit.resolved else {}
    unit.resolved = False
    late = faults.disconnected_late(unit) if asked else None
    if late is None:
        changed['Connected'] = dbus.Boolean(False)
    else:
        # announced as it was, even over a link made meanwhile (seen on the bed: 186 ms after the answer)
        sim.later(late, sim.update, sim.object(unit.path), DEVICE_IFACE, {'Connected': dbus.Boolean(False)})
    if changed:
        sim.update(sim.object(unit.path), DEVICE_IFACE, changed)
    sim.advertises(unit)     # it advertises again
