# SPDX-License-Identifier: MIT
'''The control interface for tests, org.bluez.Mock on '/', and load(), which dbusmock calls when
the template is loaded (at start and on its own Reset).

The methods here are the template's: sim/audio_unit.py imports them so that dbusmock puts them on
the main object, whose `simulator` attribute holds the Simulator made by load().
'''

import dbus
import dbus.service
from dbusmock import mockobject
from dbusmock.templates import bluez5    # its load() sets up /org/bluez (agent, profile manager)

from . import adapter as adapter_mod
from . import device as device_mod
from . import faults
from . import gatt
from . import unit as unit_mod
from .names import BLUEZ_MOCK_IFACE, DEVICE_IFACE, ERR, MOCK_ERR, error
from .simulator import TEMPORARY_TIMEOUT, Simulator


def load(mock, parameters):
    '''Set up a fresh simulator on the main mock object.'''
    bluez5.load(mock, parameters)
    old = getattr(mock, 'simulator', None)
    if old is not None:
        old.retire()
    mock.simulator = Simulator(mock)
    # Added here rather than as a method of this module, so that dbusmock's own
    # org.freedesktop.DBus.Mock.Reset stays as it is.
    mock.AddMethod(BLUEZ_MOCK_IFACE, 'Reset', '', '', lambda self: reset(self.simulator))


def reset(sim):
    '''org.bluez.Mock.Reset: remove every adapter, device and GATT object; clear knobs and call
    logs.'''
    sim.cancel_timers()
    adapter_mod.stop_flood(sim)
    for name in list(sim.adapters):
        adapter_mod.remove_adapter(sim, name)
    sim.forget_clients()
    sim.units.clear()
    sim.gatt.clear()
    sim.temporary_timeout = TEMPORARY_TIMEOUT
    sim.rename_way = adapter_mod.RENAME_TOGETHER
    _clear_call_logs(sim)


def _clear_call_logs(sim):
    sim.call_log.clear()
    for path in list(mockobject.get_objects()):
        mockobject.get_object(path).ClearCalls()


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='s')
def AddAdapter(self, device_name, system_name):
    '''Add a powered adapter, e.g. AddAdapter("hci0", "my-computer"); returns its path.'''
    return adapter_mod.add_adapter(self.simulator, device_name, system_name)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def RemoveAdapter(self, device_name):
    '''The adapter goes away (unplugged), with its devices.'''
    adapter_mod.remove_adapter(self.simulator, device_name)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def SetAdapterPowered(self, adapter_name, powered):
    '''Power the adapter on or off. Off ends discoveries and links and forgets temporary
    devices, as bluetoothd does.'''
    sim = self.simulator
    adapter_mod.set_powered(sim, sim.adapter(adapter_name), powered)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def SetAdapterBlocked(self, adapter_name, blocked):
    '''The radio switch (rfkill) blocks the adapter (off; PowerState "off-blocked" where shown) or
    lets it go (powered on again).'''
    sim = self.simulator
    adapter_mod.set_blocked(sim, sim.adapter(adapter_name), blocked)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='')
def SetPowerFault(self, adapter_name, fault, message):
    '''How a client's Set of Adapter1.Powered goes: "" as bluetoothd; "no_reply": never answered;
    "stays_off": answered, the adapter stays off; else refused with the error `fault` and
    `message`.'''
    adapter = self.simulator.adapter(adapter_name)
    if fault == '':
        adapter.power_fault = None
    elif fault in (adapter_mod.POWER_NO_REPLY, adapter_mod.POWER_STAYS_OFF):
        adapter.power_fault = str(fault)
    elif '.' in fault:
        adapter.power_fault = (str(fault), str(message))
    else:
        raise error(MOCK_ERR + 'InvalidArguments', f'No such power fault: {fault}')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sb', out_signature='')
def SetPowerStateShown(self, adapter_name, shown):
    '''Whether the adapter exports Adapter1.PowerState: bluetoothd 5.66 does only with
    Experimental = true in main.conf, later releases always. Off at first, as Debian 12's.'''
    sim = self.simulator
    adapter_mod.show_power_state(sim, sim.adapter(adapter_name), shown)


def _checked_device(sim, address, profile, taken):
    '''The address in BlueZ's spelling, once it and the profile are fit for a new device;
    `taken` holds addresses already given out in the same call.'''
    address = str(address).upper()
    octets = address.split(':')
    if len(octets) != 6 or not all(len(o) == 2 and all(c in '0123456789ABCDEF' for c in o)
                                   for o in octets):
        raise error(MOCK_ERR + 'InvalidArguments', f'Not a device address: {address}')
    if address in sim.units or address in taken:
        raise error(MOCK_ERR + 'AlreadyExists', f'Device {address} exists')
    if profile not in unit_mod.PROFILES:
        raise error(MOCK_ERR + 'InvalidArguments',
                    f'Unknown profile {profile}; known: {", ".join(sorted(unit_mod.PROFILES))}')
    return address


def _add_device(sim, adapter, address, name, rssi, profile):
    unit = device_mod.Unit(adapter, address, str(name) or None, int(rssi))
    sim.units[address] = unit
    unit_mod.build_profile(sim, unit, str(profile))
    if adapter_mod.hears(adapter, unit):
        adapter_mod.advertisement_heard(sim, unit)
    return unit


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sssns', out_signature='o')
def AddLeDevice(self, adapter_name, address, name, rssi, profile):
    '''An LE device starts advertising. Its Device1 object appears when a discovery hears
    it (at once when one is running). name "" = it has no name. Returns its object path.'''
    sim = self.simulator
    adapter = sim.adapter(adapter_name)
    address = _checked_device(sim, address, profile, ())
    return dbus.ObjectPath(_add_device(sim, adapter, address, name, rssi, profile).path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sa(ssns)b', out_signature='ao')
def AddLeDevices(self, adapter_name, devices, known):
    '''Many LE devices at once, each (address, name, rssi, profile) as for AddLeDevice; with
    `known`, bluetoothd already holds each of them, as after MakeDeviceKnown. All or none: a
    device that could not be added refuses the whole call. Returns their object paths.'''
    sim = self.simulator
    adapter = sim.adapter(adapter_name)
    taken = set()
    checked = []
    for address, name, rssi, profile in devices:
        address = _checked_device(sim, address, profile, taken)
        taken.add(address)
        checked.append((address, name, rssi, profile))
    paths = []
    for address, name, rssi, profile in checked:
        unit = _add_device(sim, adapter, address, name, rssi, profile)
        if known and not unit.exported:
            device_mod.export(sim, unit, with_rssi=False)
        paths.append(dbus.ObjectPath(unit.path))
    return dbus.Array(paths, signature='o')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='o')
def MakeDeviceKnown(self, address):
    '''bluetoothd already holds the device from an earlier discovery: its Device1 object is
    there now, without RSSI.'''
    sim = self.simulator
    unit = sim.unit(address)
    if not unit.exported:
        device_mod.export(sim, unit, with_rssi=False)
    return dbus.ObjectPath(unit.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def RemoveLeDevice(self, address):
    '''The device leaves: its link drops and bluetoothd forgets it.'''
    _remove_device(self.simulator, self.simulator.unit(address))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='as', out_signature='')
def RemoveLeDevices(self, addresses):
    '''Many devices leave at once, as for RemoveLeDevice. All or none: an address that is no
    simulated device refuses the whole call.'''
    sim = self.simulator
    units = [sim.unit(address) for address in addresses]
    for unit in units:
        if sim.units.get(unit.address) is unit:     # an address given twice goes once
            _remove_device(sim, unit)


def _remove_device(sim, unit):
    if unit.connect_call is not None:
        unit.connect_call.fail(ERR + 'Failed', 'le-connection-abort-by-local')
        unit.connect_call = None
    device_mod.drop_link(sim, unit)
    device_mod.unexport(sim, unit)
    del sim.units[unit.address]


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='os', out_signature='o')
def AddGattService(self, device, uuid):
    '''Add a primary service to a device's GATT database; returns its path.'''
    sim = self.simulator
    unit = next((u for u in sim.units.values() if u.path == str(device)), None)
    if unit is None:
        raise error(MOCK_ERR + 'NoSuchDevice', f'No simulated device at {device}')
    service = gatt.add_service(sim, unit, str(uuid))
    if unit.resolved:
        sim.update(sim.object(unit.path), DEVICE_IFACE, {'UUIDs': unit.service_uuids()})
    return dbus.ObjectPath(service.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='osasay', out_signature='o',
                     byte_arrays=True)
def AddGattCharacteristic(self, service, uuid, flags, value):
    '''Add a characteristic (and, for notify/indicate, its 0x2902 descriptor); returns its
    path. value is what the device holds, returned by reads.'''
    sim = self.simulator
    svc = next((s for u in sim.units.values() for s in u.services if s.path == str(service)),
               None)
    if svc is None:
        raise error(MOCK_ERR + 'NoSuchService', f'No simulated service at {service}')
    char = gatt.add_characteristic(sim, svc, str(uuid), [str(f) for f in flags], bytes(value))
    return dbus.ObjectPath(char.path)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='o')
def CharacteristicPath(self, address, uuid):
    '''Object path of the device's first characteristic with that UUID (exported or not).'''
    unit = self.simulator.unit(address)
    uuid = str(uuid).lower()
    for char in gatt.characteristics(unit):
        if char.uuid == uuid:
            return dbus.ObjectPath(char.path)
    raise error(MOCK_ERR + 'NoSuchCharacteristic', f'{address} has no characteristic {uuid}')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ssss', out_signature='')
def SetFault(self, address, step, error_name, message):
    '''Make one step of the device misbehave (see sim/README.md for the steps).'''
    faults.set_fault(self.simulator.unit(address), step, error_name, message)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def ClearFaults(self, address):
    '''The device behaves again (a Connect already hanging stays so until Disconnect).'''
    faults.clear(self.simulator.unit(address))


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sss', out_signature='')
def SetDiscoveryFault(self, adapter_name, error_name, message):
    '''StartDiscovery on the adapter fails with that error; error_name "" ends the fault.'''
    adapter = self.simulator.adapter(adapter_name)
    adapter.fault = (str(error_name), str(message) or 'Operation failed') if error_name else None


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='d', out_signature='')
def SetTemporaryTimeout(self, seconds):
    '''How long an unconnected device stays after the discovery that found it ends
    (bluetoothd's TemporaryTimeout, 30 s); 0 keeps them.'''
    self.simulator.temporary_timeout = float(seconds)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='')
def SetRenameWay(self, way):
    '''How a new name heard from a device bluetoothd holds is announced: "together" (default),
    Name and Alias in the PropertiesChanged that carries the new RSSI; "after", the RSSI first
    and Name and Alias in a PropertiesChanged of their own 0.7 s later.'''
    way = str(way)
    if way not in adapter_mod.RENAME_WAYS:
        raise error(MOCK_ERR + 'InvalidArguments',
                    f'Unknown way {way}; known: {", ".join(adapter_mod.RENAME_WAYS)}')
    self.simulator.rename_way = way


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='sd', out_signature='')
def StartStrengthFlood(self, adapter_name, per_second):
    '''Another program's discovery in a crowded room: bluetoothd announces a new strength (RSSI,
    -79 or -87 dBm by turns) of one device it holds under the adapter after another, round them
    all, `per_second` a second, until StopStrengthFlood or Reset.'''
    sim = self.simulator
    adapter_mod.start_flood(sim, sim.adapter(adapter_name), per_second)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='ud')
def StopStrengthFlood(self):
    '''Ends the flood; returns how many strengths it announced and for how many seconds (0, 0
    when none ran).'''
    sent, seconds = adapter_mod.stop_flood(self.simulator)
    return dbus.UInt32(sent), dbus.Double(seconds)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ss', out_signature='')
def SetDeviceName(self, address, name):
    '''The device advertises under a new name from now on. bluetoothd, holding it and hearing it
    (through another program's discovery, say), changes its Name and Alias at once.'''
    sim = self.simulator
    unit = sim.unit(address)
    unit.name = str(name) or None
    if unit.exported and unit.name:
        sim.update(sim.object(unit.path), DEVICE_IFACE,
                   {'Name': dbus.String(unit.name), 'Alias': dbus.String(unit.name)})


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='ssay', out_signature='', byte_arrays=True)
def EmitNotification(self, address, char_uuid, value):
    '''The device notifies this value on the characteristic. Fails unless a client has
    notifications on (a unit cannot notify before its CCCD is written).'''
    sim = self.simulator
    unit = sim.unit(address)
    attr = next((c for c in gatt.characteristics(unit) if c.uuid == str(char_uuid).lower()), None)
    if attr is None:
        raise error(MOCK_ERR + 'NoSuchCharacteristic', f'{address} has no {char_uuid}')
    if not unit.connected:
        raise error(MOCK_ERR + 'NotConnected', f'{address} is not connected')
    if not gatt.notify(sim, attr, bytes(value)):
        raise error(MOCK_ERR + 'NotNotifying', f'Notifications of {char_uuid} are off')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='s', out_signature='u')
def NotificationsSent(self, address):
    '''How many notifications the device sent while a client listened, since it was added.'''
    return dbus.UInt32(self.simulator.unit(address).notifications_sent)


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='a(dossav)')
def GetCallLog(self):
    '''Every call to an adapter, device or GATT object since Reset/ClearCallLog, in order:
    (time.time(), object path, interface, method, args). Survives the objects' removal.'''
    return dbus.Array([dbus.Struct((t, dbus.ObjectPath(p), i, m, dbus.Array(a, signature='v')))
                       for t, p, i, m, a in self.simulator.call_log.entries()],
                      signature='(dossav)')


@dbus.service.method(BLUEZ_MOCK_IFACE, in_signature='', out_signature='')
def ClearCallLog(self):
    '''Empty GetCallLog and the GetCalls log of every object.'''
    _clear_call_logs(self.simulator)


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
        raise error(MOCK_ERR + 'InvalidArguments',
                    f'Unknown scenario {name}; known: no_adapter, {", ".join(SCENARIOS)}')
    reset(self.simulator)
    if name == 'no_adapter':
        return
    powered, devices = SCENARIOS[name]
    AddAdapter(self, 'hci0', 'workbench')
    for address, dev_name, rssi, profile in devices:
        AddLeDevice(self, 'hci0', address, dev_name, rssi, profile)
    if not powered:
        SetAdapterPowered(self, 'hci0', False)
