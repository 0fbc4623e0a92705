# SPDX-License-Identifier: MIT
'''The unit back to its state after boot, keeping bluetoothd's current settings, and the list of
what had to be repaired on the way (a case that failed halfway leaves some of it behind).'''

import glob
import os

import dbus
import dbus.exceptions

from . import mgmt
from .behaviour import DEFAULT_FLAGS, DEFAULT_REPLY
from .calls import log, managed_objects
from .names import ADAPTER_IFACE, BLUEZ, DEVICE_IFACE, UNIT_NAME, Failed
from .strength import UNIT_STRENGTH


def forget_traces(unit, repairs):
    '''Every pairing goes, on both sides, and so does what the tool's side learnt of the unit
    over BR/EDR (an attempt to pair that failed leaves a classic record, which BlueZ would then
    connect); a link still up is ended.'''
    unit_address = str(unit.bluetoothd.address())
    for path, ifaces in managed_objects(unit.bus).items():
        device = ifaces.get(DEVICE_IFACE)
        if device is None:
            continue
        if device.get('Paired', False):
            repairs.append(f'pairing {path}')
        elif str(device.get('Address', '')) == unit_address and 'Class' in device:
            repairs.append(f'classic record {path}')
        elif device.get('Connected', False):
            repairs.append(f'link {path}')
        else:
            continue
        adapter = dbus.Interface(unit.bus.get_object(BLUEZ, str(device['Adapter'])), ADAPTER_IFACE)
        log('forgetting', path)
        adapter.RemoveDevice(path)


def forget_unit_on_tool_side(unit):
    '''The tool's controllers forget the unit, as after boot: a connection makes the device
    lasting in bluetoothd (device.c, dev_connect sets it not temporary), so a controller switched
    off in the next case would still hold it. Not a repair: every delivery leaves it. Once the
    tool's controllers are on again (bluetoothd refuses RemoveDevice on one that is off).'''
    unit_address = str(unit.bluetoothd.address())
    for path, ifaces in managed_objects(unit.bus).items():
        device = ifaces.get(DEVICE_IFACE)
        if device is None or str(device.get('Address', '')) != unit_address:
            continue
        adapter = dbus.Interface(unit.bus.get_object(BLUEZ, str(device['Adapter'])), ADAPTER_IFACE)
        log('forgetting', path)
        adapter.RemoveDevice(path)


def forget_others(unit):
    '''bluetoothd forgets the other advertisers, also the names it cached for them: it keeps the
    last name a device advertised in /var/lib/bluetooth/<adapter>/cache/<device>, past
    RemoveDevice, and gives it as Name to the device heard next at that address (device.c,
    load_cached_name), while the next case's advertiser on the same controller may send none.'''
    addresses = {c.address for c in unit.others.controllers}
    for path, ifaces in managed_objects(unit.bus).items():
        device = ifaces.get(DEVICE_IFACE)
        if device is not None and str(device.get('Address', '')) in addresses:
            adapter = dbus.Interface(unit.bus.get_object(BLUEZ, str(device['Adapter'])), ADAPTER_IFACE)
            log('forgetting', path)
            adapter.RemoveDevice(path)
    for address in addresses:
        for cached in glob.glob(f'/var/lib/bluetooth/*/cache/{address}'):
            os.unlink(cached)


class UnitReset:
    '''One reset, step by step: ok(repairs) once the unit is there, err(error) at the first step
    refused.'''

    def __init__(self, unit, ok, err):
        self.unit = unit
        self.ok = ok
        self.err = err
        self.repairs = []
        self.renamed = False

    def run(self):
        self.settings_back()
        if self.unit.bluetoothd.adapter is None:
            return self.err(Failed('bluetoothd is not up'))
        if self.unit.bluetoothd.reset_refusal is not None:
            return self.err(Failed(self.unit.bluetoothd.reset_refusal))
        try:
            self.bluez_back()
        except dbus.exceptions.DBusException as e:
            return self.err(e)
        return self.not_connectable(self.rest)

    def rest(self, error=None):
        if error:
            return self.err(error)
        try:
            states = self.unit.host.state()
        except dbus.exceptions.DBusException as e:
            return self.err(e)
        self.note_what_is_left(states)
        if self.unit.strength != UNIT_STRENGTH:
            self.repairs.append(f'strength {self.unit.strength} dBm')
            self.unit.strength = UNIT_STRENGTH
        self.unit.apply_strength()
        for other in self.unit.others.active():
            self.repairs.append(f'another advertiser {other.address}')
        self.unit.others.clear()
        forget_others(self.unit)
        return self.unit.host.restore(self.unit_on)

    def settings_back(self):
        '''The reply, the received commands, the advertising and the name as after boot.'''
        unit = self.unit
        unit.reply_text = DEFAULT_REPLY
        unit.received = []
        unit.advertising = True
        self.renamed = unit.name != UNIT_NAME
        if self.renamed:
            self.repairs.append(f'name {unit.name!r}')
        unit.name = UNIT_NAME
        unit.new_name = None

    def bluez_back(self):
        '''No pairing, classic record, link or sound profile left, the unit's controller with
        Secure Connections.'''
        bluetoothd = self.unit.bluetoothd
        forget_traces(self.unit, self.repairs)
        if bluetoothd.sound is not None:
            self.repairs.append('sound profile registered')
            bluetoothd.set_sound_profile(False)
        if not bluetoothd.secure_connections():
            self.repairs.append("unit's controller without Secure Connections")
            bluetoothd.set_secure_connections(True)

    def not_connectable(self, done):
        '''The unit's controller neither discoverable nor connectable over BR/EDR, as bluetoothd
        leaves it at its start (a pairing leaves it connectable, maybe discoverable); done(error)
        once it is.

        Taken off while the controller is switched off. On, the kernel's Set Connectable off
        (which is also how bluetoothd takes Discoverable off) sets the parameters of the
        controller's advertising set anew, and kernels refuse it there after a pairing: Linux
        6.1.176 (Debian 12's release kernel) at every attempt, without first disabling the set it
        left enabled (the controller answers Command Disallowed, "hci3: Opcode 0x2036 failed: -16"
        on the console, and the management interface "Busy"); 7.2 with "Busy" as well; 6.12 once
        in eight resets with Invalid Parameters (status 0x0d). Switched off, the controller has no
        advertising set enabled and the kernel changes its settings there without a word to the
        controller; the reset switches the unit on again afterwards.'''
        bluetoothd = self.unit.bluetoothd
        try:
            settings = mgmt.settings(bluetoothd.controller_index())
        except (OSError, Failed) as e:
            return done(e)
        if not settings & (mgmt.MGMT_SETTING_CONNECTABLE | mgmt.MGMT_SETTING_DISCOVERABLE):
            return done()
        self.repairs.append("unit's controller discoverable, switched off and on to take that off"
                            if settings & mgmt.MGMT_SETTING_DISCOVERABLE
                            else "unit's controller connectable, switched off and on to take that off")

        def off(error):
            if error:
                return done(error)
            try:
                settings = mgmt.set_connectable(bluetoothd.controller_index(), False)
            except (OSError, Failed) as e:
                return done(e)
            if settings & (mgmt.MGMT_SETTING_CONNECTABLE | mgmt.MGMT_SETTING_DISCOVERABLE):
                return done(Failed(f"the unit's controller stayed connectable while off (settings 0x{settings:08x})"))
            return done()

        return bluetoothd.switch_off(off)

    def note_what_is_left(self, states):
        '''What the steps after the tool's controllers' restoring will repair.'''
        if not all(powered for powered, _ in states):
            self.repairs.append(f"the tool's controllers off {states}")
        if not self.unit.powered:
            self.repairs.append('unit switched off')
        if self.unit.command_flags != DEFAULT_FLAGS:
            self.repairs.append(f'command flags {self.unit.command_flags}')

    def unit_on(self, error):
        if error:
            return self.done(error)
        try:
            forget_unit_on_tool_side(self.unit)
        except dbus.exceptions.DBusException as e:
            return self.done(e)
        self.unit.powered = True
        return self.unit.bluetoothd.switch_on(self.flags_back)

    def flags_back(self, error):
        if error or self.unit.command_flags == DEFAULT_FLAGS:
            return self.name_back(error)
        self.unit.command_flags = list(DEFAULT_FLAGS)
        return self.unit.bluetoothd.replace_application(self.name_back)

    def name_back(self, error):
        if error or not self.renamed:
            return self.done(error)
        return self.unit.take_name(self.done)

    def done(self, error):
        if error:
            return self.err(error)
        for repair in self.repairs:
            log('reset repaired:', repair)
        return self.ok(dbus.Array(self.repairs, signature='s'))
