#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''Checks of the simulated bluetoothd itself, through launch.py and plain D-Bus calls.

Run: /usr/bin/python3 sim/selftest.py   (ends with "N passed, M failed"; exit code 1 on failure)
'''

import ast
import os
import subprocess
import sys
import time
import traceback

import dbus
from gi.repository import GLib

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
UNIT = 'C0:FF:EE:00:00:01'
DEV = '/org/bluez/hci0/dev_C0_FF_EE_00_00_01'
CMD_CHAR = DEV + '/service000a/char000b'
REPLY_CHAR = DEV + '/service000a/char000d'
AE02 = '0000ae02-0000-1000-8000-00805f9b34fb'
PROPS = 'org.freedesktop.DBus.Properties'


class Sim:
    def __init__(self, address):
        self.address = address
        self.bus = dbus.bus.BusConnection(address)
        self.mock = self.iface('/', 'org.bluez.Mock')

    def obj(self, path, bus=None):
        return (bus or self.bus).get_object('org.bluez', path, introspect=False)

    def iface(self, path, name, bus=None):
        return dbus.Interface(self.obj(path, bus), name)

    def prop(self, path, iface, name):
        props = self.obj(path).GetAll(iface, dbus_interface=PROPS)
        return props.get(name)

    def wait(self, what, timeout=2.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if what():
                return True
            time.sleep(0.02)
        return what()

    def calls(self, path):
        return [(str(c[1]), list(c[2])) for c in
                self.obj(path).GetCalls(dbus_interface='org.freedesktop.DBus.Mock')]

    def scan_and_connect(self, scenario='standard'):
        self.mock.LoadScenario(scenario)
        adapter = self.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
        adapter.StartDiscovery()
        assert self.wait(lambda: DEV in self.objects())
        adapter.StopDiscovery()
        self.iface(DEV, 'org.bluez.Device1').Connect()
        assert self.wait(lambda: self.prop(DEV, 'org.bluez.Device1', 'ServicesResolved'))

    def objects(self):
        return self.iface('/', 'org.freedesktop.DBus.ObjectManager').GetManagedObjects()


def opts(**kw):
    return dbus.Dictionary({k: dbus.String(v) for k, v in kw.items()}, signature='sv')


def error_of(fn, *args):
    try:
        fn(*args)
    except dbus.exceptions.DBusException as e:
        return e.get_dbus_name(), e.get_dbus_message()
    return None


def test_discovery_sessions(sim):
    sim.mock.LoadScenario('empty')
    sim.mock.AddLeDevice('hci0', '5A:3C:71:8E:20:D4', '', dbus.Int16(-68), 'none')
    path = '/org/bluez/hci0/dev_5A_3C_71_8E_20_D4'
    assert path not in sim.objects(), 'known before any discovery'
    other = dbus.bus.BusConnection(sim.address)
    sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1', other).StartDiscovery()
    assert sim.wait(lambda: path in sim.objects())
    dev = sim.objects()[path]['org.bluez.Device1']
    assert 'Name' not in dev and dev['Alias'] == '5A-3C-71-8E-20-D4' and dev['RSSI'] == -68, dev
    assert error_of(sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1').StopDiscovery) == \
        ('org.bluez.Error.Failed', 'No discovery started')
    other.close()       # the client leaves: bluetoothd ends its session and forgets the RSSI
    assert sim.wait(lambda: not sim.prop('/org/bluez/hci0', 'org.bluez.Adapter1', 'Discovering'))
    assert 'RSSI' not in sim.objects()[path]['org.bluez.Device1']


def test_connect_write_notify_and_log(sim):
    sim.scan_and_connect()
    tree = sim.objects()
    assert CMD_CHAR + '/desc000c' not in tree and REPLY_CHAR + '/desc000f' in tree
    assert tree[REPLY_CHAR + '/desc000f']['org.bluez.GattDescriptor1']['UUID'].startswith('00002902')
    reply = sim.iface(REPLY_CHAR, 'org.bluez.GattCharacteristic1')
    cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
    reply.StartNotify()
    assert sim.prop(REPLY_CHAR, 'org.bluez.GattCharacteristic1', 'Notifying')
    cmd.WriteValue(dbus.ByteArray('BTNAME&Küche'.encode()), opts(type='request'))
    assert sim.wait(lambda: bytes(sim.prop(REPLY_CHAR, 'org.bluez.GattCharacteristic1', 'Value'))
                    == b'BTNAME OK\r\n')
    cmd.WriteValue(dbus.ByteArray(b'SETMAXVOL&99'), opts(type='command'))
    assert sim.wait(lambda: bytes(sim.prop(REPLY_CHAR, 'org.bluez.GattCharacteristic1', 'Value'))
                    == b'SETMAXVOL ERR\r\n')
    writes = [(bytes(a[0]), str(a[1]['type'])) for m, a in sim.calls(CMD_CHAR) if m == 'WriteValue']
    assert writes == [('BTNAME&Küche'.encode(), 'request'), (b'SETMAXVOL&99', 'command')], writes
    assert [m for m, _ in sim.calls(DEV)] == ['Connect']
    log = [(str(r[1]), str(r[3])) for r in sim.mock.GetCallLog()]
    assert log[-3:] == [(REPLY_CHAR, 'StartNotify'), (CMD_CHAR, 'WriteValue'), (CMD_CHAR, 'WriteValue')]


def test_bluez_errors(sim):
    sim.scan_and_connect()
    cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
    assert error_of(cmd.ReadValue, opts()) == ('org.bluez.Error.NotPermitted', 'Read not permitted')
    assert error_of(cmd.StartNotify)[0] == 'org.bluez.Error.NotSupported'
    assert error_of(sim.iface(REPLY_CHAR, 'org.bluez.GattCharacteristic1').StopNotify) == \
        ('org.bluez.Error.Failed', 'No notify session started')
    bad = dbus.Dictionary({'type': 'request'}, signature='ss')
    assert error_of(cmd.WriteValue, dbus.ByteArray(b'X&'), bad)[0] == 'org.bluez.Error.InvalidArguments'


def test_many_devices_in_one_call(sim):
    sim.mock.LoadScenario('standard')
    crowd = [(f'D0:00:00:00:{i >> 8:02X}:{i & 0xff:02X}', f'Tag {i}', dbus.Int16(-79), 'none')
             for i in range(2000)]
    began = time.monotonic()
    paths = sim.mock.AddLeDevices('hci0', dbus.Array(crowd, signature='(ssns)'), True)
    took = time.monotonic() - began
    assert len(paths) == 2000, len(paths)
    assert str(paths[0]) == '/org/bluez/hci0/dev_D0_00_00_00_00_00', paths[0]
    tree = sim.objects()
    held = [p for p in tree if p.startswith('/org/bluez/hci0/dev_D0_')]
    assert len(held) == 2000, len(held)
    dev = tree['/org/bluez/hci0/dev_D0_00_00_00_07_CF']['org.bluez.Device1']
    assert dev['Name'] == 'Tag 1999' and 'RSSI' not in dev, dev   # held, as after MakeDeviceKnown
    assert took < 10, f'2,000 devices took {took:.1f} s'
    # all or none: one address already taken refuses the whole call
    late = [('D0:00:00:01:00:00', '', dbus.Int16(-79), 'none'), crowd[5]]
    refused = error_of(sim.mock.AddLeDevices, 'hci0', dbus.Array(late, signature='(ssns)'), False)
    assert refused and refused[0] == 'org.bluez.Mock.Error.AlreadyExists', refused
    assert error_of(sim.mock.MakeDeviceKnown, 'D0:00:00:01:00:00')[0] == \
        'org.bluez.Mock.Error.NoSuchDevice', 'a refused call added some'
    # they leave in one call too, or none of them does; the unit stays
    refused = error_of(sim.mock.RemoveLeDevices, [c[0] for c in crowd] + ['D0:00:00:02:00:00'])
    assert refused and refused[0] == 'org.bluez.Mock.Error.NoSuchDevice', refused
    assert len([p for p in sim.objects() if '/dev_D0_' in p]) == 2000
    sim.mock.RemoveLeDevices([c[0] for c in crowd])
    assert [p for p in sim.objects() if '/dev_D0_' in p] == []
    assert str(sim.mock.MakeDeviceKnown(UNIT)) == DEV
    # not known: heard by a discovery, with their RSSI, as AddLeDevice's
    sim.mock.AddLeDevices('hci0', dbus.Array(late[:1], signature='(ssns)'), False)
    assert '/org/bluez/hci0/dev_D0_00_00_01_00_00' not in sim.objects()
    adapter = sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
    adapter.StartDiscovery()
    assert sim.wait(lambda: '/org/bluez/hci0/dev_D0_00_00_01_00_00' in sim.objects())
    assert sim.prop('/org/bluez/hci0/dev_D0_00_00_01_00_00', 'org.bluez.Device1', 'RSSI') == -79
    adapter.StopDiscovery()


def test_faults(sim):
    sim.scan_and_connect()
    device = sim.iface(DEV, 'org.bluez.Device1')
    cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
    sim.mock.SetFault(UNIT, 'write', 'org.bluez.Error.Failed', 'boom')
    assert error_of(cmd.WriteValue, dbus.ByteArray(b'X&'), opts(type='request')) == \
        ('org.bluez.Error.Failed', 'boom')
    sim.mock.ClearFaults(UNIT)
    # A setting that could not be used is refused at once.
    for step, value in (('drop_after_writes', ''), ('drop_after_writes', '1.5'), ('mtu', 'x'),
                        ('slow', '-1'), ('no_such_step', '')):
        refused = error_of(sim.mock.SetFault, UNIT, step, '', value)
        assert refused and refused[0] == 'org.bluez.Mock.Error.InvalidArguments', (step, value, refused)
    sim.mock.SetFault(UNIT, 'drop_after_writes', '', '2')
    cmd.WriteValue(dbus.ByteArray(b'A&'), opts(type='command'))
    assert sim.prop(DEV, 'org.bluez.Device1', 'Connected')
    cmd.WriteValue(dbus.ByteArray(b'B&'), opts(type='command'))
    assert sim.wait(lambda: not sim.prop(DEV, 'org.bluez.Device1', 'Connected'))
    assert not sim.prop(DEV, 'org.bluez.Device1', 'ServicesResolved')
    sim.mock.SetFault(UNIT, 'connect_hang', '', '')
    pending = []
    device.Connect(reply_handler=lambda: pending.append('ok'),
                   error_handler=lambda e: pending.append(e.get_dbus_message()))
    time.sleep(0.5)
    assert not sim.prop(DEV, 'org.bluez.Device1', 'Connected')
    device.Disconnect()     # cancels the attempt; the pending Connect gets "Cancelled"
    sim.wait(lambda: (GLib.MainContext.default().iteration(False), pending)[1], 2)
    assert pending == ['Cancelled'], pending


def test_flood_and_drop_after_subscribing(sim):
    sim.scan_and_connect()
    reply = sim.iface(REPLY_CHAR, 'org.bluez.GattCharacteristic1')
    sim.mock.SetFault(UNIT, 'notify_flood', '', '500')
    reply.StartNotify()
    time.sleep(0.5)
    reply.StopNotify()
    sent = int(sim.mock.NotificationsSent(UNIT))
    assert sent > 0, sent
    assert bytes(sim.prop(REPLY_CHAR, 'org.bluez.GattCharacteristic1', 'Value')) == b'F%d' % sent
    time.sleep(0.1)
    assert int(sim.mock.NotificationsSent(UNIT)) == sent, 'the flood goes on without a listener'
    sim.mock.ClearFaults(UNIT)
    sim.mock.SetFault(UNIT, 'drop_after_start_notify', '', '0')
    reply.StartNotify()     # answered first, then the link drops
    assert sim.wait(lambda: not sim.prop(DEV, 'org.bluez.Device1', 'Connected'))


def test_rename_and_temporary_devices(sim):
    sim.scan_and_connect()
    cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
    for command in (b'BTNAME&Den', b'BTRESAT&'):
        cmd.WriteValue(dbus.ByteArray(command), opts(type='request'))
    sim.iface(DEV, 'org.bluez.Device1').Disconnect()
    sim.mock.AddLeDevice('hci0', '5A:3C:71:8E:20:D4', 'Other', dbus.Int16(-60), 'none')
    sim.mock.SetTemporaryTimeout(0.3)
    adapter = sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
    adapter.StartDiscovery()
    assert sim.wait(lambda: sim.prop(DEV, 'org.bluez.Device1', 'Name') == 'Den')
    assert sim.wait(lambda: '/org/bluez/hci0/dev_5A_3C_71_8E_20_D4' in sim.objects())
    adapter.StopDiscovery()
    # the never-connected device goes after TemporaryTimeout, the connected-once one stays
    assert sim.wait(lambda: '/org/bluez/hci0/dev_5A_3C_71_8E_20_D4' not in sim.objects())
    assert DEV in sim.objects()


def test_rename_announced_together_or_after(sim):
    # (SetRenameWay's argument, None: the default; the announcement expected)
    for way, expected in ((None, 'together'), ('together', 'together'), ('after', 'after')):
        sim.scan_and_connect()
        if way is not None:
            sim.mock.SetRenameWay(way)
        cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
        for command in (b'BTNAME&Hall 2', b'BTRESAT&'):
            cmd.WriteValue(dbus.ByteArray(command), opts(type='request'))
        sim.iface(DEV, 'org.bluez.Device1').Disconnect()
        assert sim.prop(DEV, 'org.bluez.Device1', 'Name') == 'AU-1 Living Room', way
        changes = []
        watch = sim.bus.add_signal_receiver(
            lambda iface, changed, _invalidated: changes.append(dict(changed))
            if iface == 'org.bluez.Device1' else None,
            signal_name='PropertiesChanged', dbus_interface=PROPS, path=DEV)
        adapter = sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
        adapter.StartDiscovery()
        context = GLib.MainContext.default()
        assert sim.wait(lambda: (context.iteration(False), any('Name' in c for c in changes))[1], 3), \
            (way, changes)
        adapter.StopDiscovery()
        watch.remove()
        heard = [c for c in changes if 'RSSI' in c or 'Name' in c]
        if expected == 'together':
            assert len(heard) == 1 and heard[0] == {'RSSI': -52, 'Name': 'Hall 2', 'Alias': 'Hall 2'}, \
                (way, changes)
        else:
            assert heard == [{'RSSI': -52}, {'Name': 'Hall 2', 'Alias': 'Hall 2'}], (way, changes)
        assert sim.prop(DEV, 'org.bluez.Device1', 'Alias') == 'Hall 2', way
    assert error_of(sim.mock.SetRenameWay, 'sideways')[0] == 'org.bluez.Mock.Error.InvalidArguments'


def test_strength_flood_and_renaming_a_held_device(sim):
    sim.mock.LoadScenario('empty')
    devices = [(f'D0:00:00:00:{i >> 8:02X}:{i & 0xff:02X}', f'Tag {i}', dbus.Int16(-79), 'none')
               for i in range(500)]
    sim.mock.AddLeDevices('hci0', dbus.Array(devices, signature='(ssns)'), True)
    first = '/org/bluez/hci0/dev_D0_00_00_00_00_00'
    assert sim.prop(first, 'org.bluez.Device1', 'RSSI') is None
    sim.mock.StartStrengthFlood('hci0', 2000.0)
    time.sleep(1.0)
    sent, seconds = sim.mock.StopStrengthFlood()
    assert 0.9 <= seconds < 2.0, seconds
    assert sent / seconds >= 1900, (sent, seconds)
    # each announced strength stays what bluetoothd holds, and the flood stops when asked
    assert int(sim.prop(first, 'org.bluez.Device1', 'RSSI')) in (-79, -87)
    assert tuple(sim.mock.StopStrengthFlood()) == (0, 0.0)
    sim.mock.SetDeviceName('D0:00:00:00:00:01', 'Renamed')
    renamed = '/org/bluez/hci0/dev_D0_00_00_00_00_01'
    assert sim.prop(renamed, 'org.bluez.Device1', 'Name') == 'Renamed'
    assert sim.prop(renamed, 'org.bluez.Device1', 'Alias') == 'Renamed'
    sim.mock.LoadScenario('empty')
    try:
        sim.mock.StartStrengthFlood('hci0', 100.0)
        raise AssertionError('a flood without devices was started')
    except dbus.exceptions.DBusException as refused:
        assert refused.get_dbus_name().endswith('InvalidArguments'), refused.get_dbus_name()


def test_read_reply_and_reset(sim):
    sim.mock.LoadScenario('empty')
    sim.mock.AddLeDevice('hci0', UNIT, 'R', dbus.Int16(-50), 'read_reply')
    sim.mock.MakeDeviceKnown(UNIT)
    sim.iface(DEV, 'org.bluez.Device1').Connect()
    assert sim.wait(lambda: sim.prop(DEV, 'org.bluez.Device1', 'ServicesResolved'))
    assert str(sim.mock.CharacteristicPath(UNIT, AE02)) == REPLY_CHAR
    assert REPLY_CHAR + '/desc000f' not in sim.objects()
    sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1').WriteValue(
        dbus.ByteArray(b'BTPIN&1234'), opts(type='request'))
    time.sleep(0.3)
    reply = sim.iface(REPLY_CHAR, 'org.bluez.GattCharacteristic1')
    assert bytes(reply.ReadValue(opts(), byte_arrays=True)) == b'BTPIN OK\r\n'
    sim.mock.SetFault(UNIT, 'read_empty', '', '')
    assert bytes(reply.ReadValue(opts(), byte_arrays=True)) == b''
    sim.mock.Reset()
    assert list(sim.objects()) == ['/org/bluez'] and len(sim.mock.GetCallLog()) == 0


def test_one_call_log_behind_every_view(sim):
    sim.scan_and_connect()
    cmd = sim.iface(CMD_CHAR, 'org.bluez.GattCharacteristic1')
    cmd.WriteValue(dbus.ByteArray(b'BTPIN0&'), opts(type='request'))
    log = sim.mock.GetCallLog()
    assert (str(log[-1][1]), str(log[-1][3])) == (CMD_CHAR, 'WriteValue'), log[-1]
    (seconds, method, args), = sim.obj(CMD_CHAR).GetCalls(dbus_interface='org.freedesktop.DBus.Mock')
    assert method == 'WriteValue' and bytes(args[0]) == b'BTPIN0&' and seconds == int(log[-1][0])
    assert [a[1] for a in sim.obj(CMD_CHAR).GetMethodCalls(
        'WriteValue', dbus_interface='org.freedesktop.DBus.Mock')] == [args]
    # every argument reaches the signature check, however many there are
    assert error_of(cmd.WriteValue, dbus.ByteArray(b'X&'), opts(type='request'), 'more') == \
        ('org.bluez.Error.InvalidArguments', 'Invalid arguments in method call')
    # ClearCalls starts one object's GetCalls afresh; GetCallLog keeps the calls
    sim.obj(CMD_CHAR).ClearCalls(dbus_interface='org.freedesktop.DBus.Mock')
    assert sim.calls(CMD_CHAR) == [] and [m for m, _ in sim.calls(DEV)] == ['Connect']
    assert [str(r[3]) for r in sim.mock.GetCallLog()][-2:] == ['WriteValue', 'WriteValue']
    # a device bluetoothd forgets and finds again starts with no calls; GetCallLog still has them
    adapter = sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
    adapter.RemoveDevice(dbus.ObjectPath(DEV))
    adapter.StartDiscovery()
    assert sim.wait(lambda: DEV in sim.objects())
    adapter.StopDiscovery()
    assert sim.calls(DEV) == []
    log = [(str(r[1]), str(r[3])) for r in sim.mock.GetCallLog()]
    assert (DEV, 'Connect') in log, log
    assert log[-3:] == [('/org/bluez/hci0', 'RemoveDevice'), ('/org/bluez/hci0', 'StartDiscovery'),
                        ('/org/bluez/hci0', 'StopDiscovery')], log[-3:]
    sim.mock.ClearCallLog()
    assert len(sim.mock.GetCallLog()) == 0 and sim.calls('/org/bluez/hci0') == []


def test_clients_switch_the_adapter_on(sim):
    sim.mock.LoadScenario('powered_off')
    hci0 = '/org/bluez/hci0'
    adapter = sim.obj(hci0)

    def switch_on(**kw):
        on = dbus.Boolean(True, variant_level=1)
        return error_of(lambda: adapter.Set('org.bluez.Adapter1', 'Powered', on,
                                            dbus_interface=PROPS, **kw))

    def powered():
        return bool(sim.prop(hci0, 'org.bluez.Adapter1', 'Powered'))

    sim.mock.SetPowerFault('hci0', 'org.freedesktop.DBus.Error.AccessDenied', 'Not yours')
    assert switch_on() == ('org.freedesktop.DBus.Error.AccessDenied', 'Not yours') and not powered()
    sim.mock.SetPowerFault('hci0', 'stays_off', '')
    assert switch_on() is None and not powered()
    sim.mock.SetPowerFault('hci0', 'no_reply', '')
    assert switch_on(timeout=0.5)[0] == 'org.freedesktop.DBus.Error.NoReply' and not powered()
    assert error_of(sim.mock.SetPowerFault, 'hci0', 'sometimes', '')[0] == \
        'org.bluez.Mock.Error.InvalidArguments'
    sim.mock.SetPowerFault('hci0', '', '')
    sim.mock.SetAdapterBlocked('hci0', True)
    assert switch_on() == ('org.bluez.Error.Blocked', 'Blocked through rfkill') and not powered()
    sim.mock.SetAdapterBlocked('hci0', False)
    sim.mock.SetAdapterPowered('hci0', False)
    assert switch_on() is None and powered()
    sets = [(str(r[2]), [str(a) for a in r[4][:2]], bool(r[4][2]))
            for r in sim.mock.GetCallLog() if str(r[1]) == hci0 and str(r[3]) == 'Set']
    assert sets == [(PROPS, ['org.bluez.Adapter1', 'Powered'], True)] * 5, sets


def test_an_adapter_that_is_off_refuses_discovery(sim):
    '''As bluetoothd 5.66 answers on the bed: an adapter switched off refuses a discovery and its
    filter at once, while another one that is on discovers.'''
    sim.mock.LoadScenario('empty')
    sim.mock.AddAdapter('hci1', 'dongle')
    sim.mock.SetAdapterPowered('hci0', False)
    sim.mock.AddLeDevice('hci1', '5A:3C:71:8E:20:D4', 'Unit', dbus.Int16(-50), 'none')
    off = sim.iface('/org/bluez/hci0', 'org.bluez.Adapter1')
    not_ready = ('org.bluez.Error.NotReady', 'Resource Not Ready')
    assert error_of(off.SetDiscoveryFilter, opts(Transport='le')) == not_ready
    assert error_of(off.StartDiscovery) == not_ready
    on = sim.iface('/org/bluez/hci1', 'org.bluez.Adapter1')
    on.StartDiscovery()
    assert sim.wait(lambda: '/org/bluez/hci1/dev_5A_3C_71_8E_20_D4' in sim.objects())
    on.StopDiscovery()


def test_modules_import_one_way(sim):  # pylint: disable=unused-argument
    '''The parts of bluez_sim stay in layers: each module imports only those before it here
    (also inside a function); what a part tells one above it goes through the Simulator.'''
    order = ['names', 'calls', 'faults', 'gatt', 'device', 'adapter', 'unit', 'simulator',
             'control']
    package = os.path.join(SIM_DIR, 'bluez_sim')
    assert sorted(order + ['__init__']) == sorted(f[:-3] for f in os.listdir(package)
                                                  if f.endswith('.py'))
    for i, name in enumerate(order):
        with open(os.path.join(package, name + '.py'), encoding='utf-8') as f:
            tree = ast.parse(f.read())
        imported = {node.module or a.name for node in ast.walk(tree)
                    if isinstance(node, ast.ImportFrom) and node.level for a in node.names}
        assert imported <= set(order[:i]), (name, sorted(imported - set(order[:i])))


def main():
    from dbus.mainloop.glib import DBusGMainLoop  # pylint: disable=import-outside-toplevel
    DBusGMainLoop(set_as_default=True)
    launcher = subprocess.Popen([sys.executable, os.path.join(SIM_DIR, 'launch.py')],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = launcher.stdout.readline().strip()
    passed = failed = 0
    try:
        assert line.startswith('DBUS_SYSTEM_BUS_ADDRESS='), line
        sim = Sim(line.split('=', 1)[1])
        for name, test in sorted(globals().items()):
            if name.startswith('test_'):
                try:
                    test(sim)
                    passed += 1
                    print(f'ok   {name}')
                except Exception:  # pylint: disable=broad-except
                    failed += 1
                    print(f'FAIL {name}')
                    traceback.print_exc()
    finally:
        launcher.stdin.close()
        launcher.wait(timeout=20)
    print(f'{passed} passed, {failed} failed')
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
