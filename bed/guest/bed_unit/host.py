# SPDX-License-Identifier: MIT
'''The tool's side: every controller but the unit's (the one bluetoothd's set-up gave the unit),
switched through bluetoothd or blocked by the kernel's radio switch.'''

import configparser
import os

import dbus

from .calls import WAIT_LIMIT_S, log, managed_objects, poll, set_adapter
from .names import ADAPTER_IFACE, BLUEZ, PROPS_IFACE, Failed


class Host:
    def __init__(self, bus, bluetoothd):
        self.bus = bus
        self.bluetoothd = bluetoothd

    def adapters(self):
        return sorted(str(p) for p, ifaces in managed_objects(self.bus).items()
                      if ADAPTER_IFACE in ifaces and str(p) != self.bluetoothd.adapter)

    def set_blocked(self, blocked):
        '''The radio switch: rfkill's soft block of the tool's controllers, through the kernel (the
        guest has no rfkill tool); bluetoothd hears of it on /dev/rfkill.'''
        names = {path.rsplit('/', 1)[-1] for path in self.adapters()}
        for entry in os.listdir('/sys/class/rfkill'):
            base = os.path.join('/sys/class/rfkill', entry)
            with open(os.path.join(base, 'name'), encoding='utf-8') as f:
                if f.read().strip() not in names:
                    continue
            with open(os.path.join(base, 'soft'), 'w', encoding='utf-8') as f:
                f.write('1' if blocked else '0')

    def bond(self, address):
        '''The bearers that the tool's computer holds keys of the device at `address` for, as bluetoothd
        stored them (its storage, /var/lib/bluetooth/ADAPTER/DEVICE/info): "bredr" for a classic link
        key, "le" for an LE long-term key (one that the kernel derived from a classic pairing
        too).'''
        bearers = set()
        for path in self.adapters():
            props = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE)
            info = os.path.join('/var/lib/bluetooth', str(props.Get(ADAPTER_IFACE, 'Address')), address, 'info')
            parser = configparser.ConfigParser(interpolation=None, strict=False)
            try:
                with open(info, encoding='utf-8') as f:
                    parser.read_file(f)
            except OSError:
                continue
            if parser.has_section('LinkKey'):
                bearers.add('bredr')
            if any(parser.has_section(s) for s in ('LongTermKey', 'PeripheralLongTermKey', 'SlaveLongTermKey')):
                bearers.add('le')
        return sorted(bearers)

    def state(self):
        '''(Powered, PowerState) of each of the tool's controllers; PowerState is "" where
        bluetoothd does not show it (5.66 shows it only with Experimental = true).'''
        out = []
        for path in self.adapters():
            adapter = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE)
            props = adapter.GetAll(ADAPTER_IFACE)
            out.append((bool(props.get('Powered', False)), str(props.get('PowerState', ''))))
        return out

    def when(self, wanted, done, limit_s=WAIT_LIMIT_S):
        '''done(None) once wanted((Powered, PowerState)) holds for every one of the tool's
        controllers.'''
        poll(self.state, lambda states: all(wanted(state) for state in states), done,
             lambda states: Failed(f'the tool\'s controllers stayed {states}'), limit_s)

    def restore(self, done):
        '''The tool's controllers unblocked and on again; done(error) once they are.'''
        def powered(error):
            if error:
                return done(error)
            return self.when(lambda state: state[0] and state[1] in ('', 'on'), done)

        def unblocked(error):
            if error:
                return done(error)
            return self.power(True, powered)

        self.set_blocked(False)
        # bluetoothd hears of the radio switch on /dev/rfkill, and powers the controller on again.
        self.when(lambda state: state[1] != 'off-blocked', unblocked)

    def power(self, on, done, only=None):
        '''Powered on or off through bluetoothd, as the desktop's Bluetooth switch does (all of
        them, or the one at the path `only`); done once bluetoothd shows them so.'''
        remaining = self.adapters() if only is None else [only]

        def next_one(error):
            # Busy: bluetoothd is switching the controller itself already (it powers one on again
            # when the radio switch lets it go), which the wait below sees through.
            if error and error.get_dbus_name() != 'org.bluez.Error.Busy':
                return done(error)
            if error:
                log('bluetoothd is already switching a controller of the tool\'s; waiting for it')
            if not remaining and only is not None:
                return poll(lambda: self.state()[self.adapters().index(only)],
                            lambda state: state[0] == bool(on), done,
                            lambda state: Failed(f'{only} stayed {state}'), WAIT_LIMIT_S)
            if not remaining:
                return self.when(lambda state: state[0] == bool(on), done)
            return set_adapter(self.bus, remaining.pop(), 'Powered', bool(on), done=next_one)

        next_one(None)
