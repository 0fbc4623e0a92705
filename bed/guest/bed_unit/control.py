# SPDX-License-Identifier: MIT
'''The control interface the host steers the unit with: org.veldrix.Bed.Unit at /unit (see
bed/README.md). Calls that change the unit return once it is in the state asked for. Each method
works on the unit passed in, and on its bluetoothd and the tool's controllers.'''

import os

import dbus
import dbus.exceptions
import dbus.service

from .calls import answer, call, log, managed_objects
from .names import BLUEZ, CONTROL_IFACE, CONTROL_PATH, DEVICE_IFACE, PROPS_IFACE, Failed
from .pairing import HostPairing
from .reset import UnitReset


class Control(dbus.service.Object):
    def __init__(self, bus, unit):
        self.bus = bus
        self.unit = unit
        self.bluetoothd = unit.bluetoothd
        self.host = unit.host
        super().__init__(bus, CONTROL_PATH)

    def connected_devices(self):
        prefix = self.bluetoothd.adapter + '/'
        return [str(p) for p, ifaces in managed_objects(self.bus).items()
                if DEVICE_IFACE in ifaces and str(p).startswith(prefix)
                and ifaces[DEVICE_IFACE].get('Connected', False)]

    # the unit's state -------------------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, out_signature='b')
    def Ready(self):
        '''bluetoothd is up and the unit is in the state asked for (on and advertising, …).'''
        return self.bluetoothd.ready()

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Logs(self):
        '''The last lines of bluetoothd's log and of the unit's own, for a failing test to show.'''
        text = ''
        for name in ('bluetoothd.log', 'unit.log'):
            try:
                with open(os.path.join(self.unit.share, name), encoding='utf-8', errors='replace') as f:
                    text += f'--- {name} ---\n' + '\n'.join(f.read().splitlines()[-30:]) + '\n'
            except OSError as e:
                text += f'--- {name}: {e}\n'
        return text

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def BluezVersion(self):
        '''The release of the bluetoothd the unit runs, as `bluetoothd --version` prints it ("5.66").
        The guest boots this machine's root, so it is the host's bluez package.'''
        return self.bluetoothd.version()

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Address(self):
        '''The unit's Bluetooth address.'''
        return self.bluetoothd.address()

    @dbus.service.method(CONTROL_IFACE, out_signature='a(aysdq)')
    def Received(self):
        '''Every command received: bytes, the write type as bluetoothd gives it ("" from 5.66,
        which passes none), the guest's monotonic time, and the link's ATT MTU.'''
        return dbus.Array([dbus.Struct((dbus.ByteArray(r['value']), r['type'], r['time'],
                                        dbus.UInt16(r['mtu'])))
                           for r in self.unit.received], signature='(aysdq)')

    # the unit's behaviour ---------------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, in_signature='s')
    def SetReply(self, text):
        '''What the unit answers on its reply characteristic after each command; "{cmd}" stands
        for the command received, "{word}" for its command word; empty: no answer.'''
        self.unit.reply_text = str(text)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetAdvertising(self, on, ok, err):
        '''Returns once the advertisement is registered or gone.'''
        self.unit.advertising = bool(on)
        done = answer(ok, err)
        if self.bluetoothd.adapter is None or not self.unit.powered:
            done(None)
        elif on and not self.bluetoothd.advertiser.registered:
            self.bluetoothd.advertiser.register(done)
        elif not on and self.bluetoothd.advertiser.registered:
            self.bluetoothd.advertiser.unregister(done)
        else:
            done(None)

    @dbus.service.method(CONTROL_IFACE, in_signature='i')
    def SetStrength(self, dbm):
        '''The strength (dBm) a scanner hears the unit at from its next advertising report on;
        127: "not available", as Debian's btvirt reports.'''
        if not -127 <= int(dbm) <= 20 and int(dbm) != 127:
            raise Failed(f'{dbm} dBm is no strength an advertising report carries')
        self.unit.strength = int(dbm)
        self.unit.apply_strength()

    @dbus.service.method(CONTROL_IFACE, in_signature='si', out_signature='s')
    def AddAdvertiser(self, name, dbm):
        '''Another device advertising beside the unit, on a controller of its own that bluetoothd
        does not hold: its local name (none when empty), heard at dbm. Returns its address. Reset
        ends them all.'''
        try:
            return self.unit.others.add(str(name), int(dbm))
        except (ValueError, OSError) as e:
            raise Failed(str(e)) from e

    @dbus.service.method(CONTROL_IFACE, in_signature='ss')
    def SetHostAlias(self, address, alias):
        '''The name the tool's bluetoothd holds for a device it heard (Device1.Alias on every one of
        the tool's controllers that holds it), as one the desktop or an earlier connection gave.'''
        devices = [path for path, ifaces in managed_objects(self.bus).items()
                   if DEVICE_IFACE in ifaces and str(ifaces[DEVICE_IFACE].get('Address')) == str(address)
                   and not str(path).startswith(self.bluetoothd.adapter + '/')]
        if not devices:
            raise Failed(f'bluetoothd holds no {address} on the tool\'s side')
        for path in devices:
            props = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE)
            props.Set(DEVICE_IFACE, 'Alias', dbus.String(alias))

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetPowered(self, on, ok, err):
        '''Off: the unit unregisters everything and its controller goes down. Returns once done.'''
        done = answer(ok, err)
        if bool(on) == self.unit.powered or self.bluetoothd.adapter is None:
            self.unit.powered = bool(on)
            return done(None)
        self.unit.powered = bool(on)
        return self.bluetoothd.switch_on(done) if on else self.bluetoothd.switch_off(done)

    @dbus.service.method(CONTROL_IFACE, in_signature='b')
    def SetSecureConnections(self, on):
        '''Secure Connections of the unit's controller; off: an older unit, with which the kernel
        derives no LE key from a classic pairing (no SMP over BR/EDR), so that the computer holds
        a classic key only.'''
        self.bluetoothd.set_secure_connections(bool(on))

    @dbus.service.method(CONTROL_IFACE, in_signature='as', async_callbacks=('ok', 'err'))
    def SetCommandFlags(self, flags, ok, err):
        '''The command characteristic's properties, e.g. ["write-without-response"]; the unit
        registers its application again with them and returns once that is done.'''
        self.unit.command_flags = [str(f) for f in flags]
        self.bluetoothd.replace_application(answer(ok, err))

    # the tool's controllers -------------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetHostPowered(self, on, ok, err):
        '''The tool's controllers (every one but the unit's) switched off or on through bluetoothd;
        returns once they are.'''
        if self.bluetoothd.adapter is None:
            return err(Failed('bluetoothd is not up'))
        return self.host.power(on, answer(ok, err))

    @dbus.service.method(CONTROL_IFACE, in_signature='sb', async_callbacks=('ok', 'err'))
    def SetHostAdapterPowered(self, path, on, ok, err):
        '''One of the tool's controllers, by object path, switched off or on through bluetoothd;
        returns once it is.'''
        if self.bluetoothd.adapter is None:
            return err(Failed('bluetoothd is not up'))
        if str(path) not in self.host.adapters():
            return err(Failed(f'{path} is not one of the tool\'s controllers'))
        return self.host.power(on, answer(ok, err), only=str(path))

    @dbus.service.method(CONTROL_IFACE, out_signature='a{sb}')
    def HostPowered(self):
        '''Powered of each of the tool's controllers, by object path, as bluetoothd shows it.'''
        return {path: state[0] for path, state in zip(self.host.adapters(), self.host.state())}

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetHostBlocked(self, blocked, ok, err):
        '''The tool's controllers blocked by the radio switch (rfkill), or let go; returns once
        bluetoothd shows them off (and blocked, where it shows PowerState), or on again.'''
        if self.bluetoothd.adapter is None:
            return err(Failed('bluetoothd is not up'))
        if not blocked:
            return self.host.restore(answer(ok, err))
        self.host.set_blocked(True)
        return self.host.when(lambda state: not state[0] and state[1] in ('', 'off-blocked'),
                              answer(ok, err))

    # links and pairing ------------------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, out_signature='i', async_callbacks=('ok', 'err'))
    def DropLink(self, ok, err):
        '''The unit ends every link it has; returns how many, once they are down.'''
        devices = self.connected_devices() if self.bluetoothd.adapter else []
        log('dropping', devices)
        remaining = list(devices)

        def next_one(error):
            if error:
                return err(error)
            if not remaining:
                return ok(len(devices))
            device = dbus.Interface(self.bus.get_object(BLUEZ, remaining.pop()), DEVICE_IFACE)
            return call(device.Disconnect, done=next_one)

        next_one(None)

    @dbus.service.method(CONTROL_IFACE, out_signature='i')
    def Links(self):
        return len(self.connected_devices()) if self.bluetoothd.adapter else 0

    @dbus.service.method(CONTROL_IFACE, async_callbacks=('ok', 'err'))
    def PairHost(self, ok, err):
        '''The tool's computer pairs with the unit over BR/EDR, as a laptop that once paired the
        unit to play sound: a BR/EDR discovery, then Pair() from the computer's side, an agent
        saying yes on both. Returns once both sides hold the bond and the link is down again.'''
        if self.bluetoothd.adapter is None:
            return err(Failed('bluetoothd is not up'))
        return HostPairing(self.unit, answer(ok, err)).start()

    @dbus.service.method(CONTROL_IFACE, out_signature='b')
    def HostPaired(self):
        '''Whether the tool's computer holds a pairing with the unit, and has stored its keys:
        Paired and Bonded of the unit's device object on one of the tool's controllers.'''
        address = str(self.Address())
        return any(ifaces[DEVICE_IFACE].get('Paired', False) and ifaces[DEVICE_IFACE].get('Bonded', False)
                   for path, ifaces in managed_objects(self.bus).items()
                   if DEVICE_IFACE in ifaces and str(ifaces[DEVICE_IFACE].get('Address', '')) == address)

    @dbus.service.method(CONTROL_IFACE, out_signature='as')
    def HostBond(self):
        '''The bearers the tool's computer holds the unit's keys for, as bluetoothd stored them:
        "bredr" (a classic link key), "le" (an LE long-term key); empty without a pairing.'''
        return dbus.Array(self.host.bond(str(self.Address())), signature='s')

    @dbus.service.method(CONTROL_IFACE, in_signature='b')
    def SetSoundProfile(self, on):
        '''On: bluetoothd gets a classic profile that connects by itself over BR/EDR, as audio
        profiles do on a desktop (before PairHost, so the pairing learns of it); off: gone again.'''
        self.bluetoothd.set_sound_profile(on)

    # bluetoothd and the whole unit ------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, in_signature='a{ss}', async_callbacks=('ok', 'err'))
    def RestartBluez(self, settings, ok, err):
        '''bluetoothd ends its links, stops, forgets what it stored, and starts again with Debian's
        defaults and these main.conf lines
        ({"GATT.ExchangeMTU": "23"}, {"General.TemporaryTimeout": "5"}, …). Returns once it
        started; Ready() tells when the unit is back.'''
        lines = {}
        for key, value in settings.items():
            section, _, name = str(key).partition('.')
            if not name:
                return err(Failed(f'setting {key!r} is not SECTION.KEY'))
            lines.setdefault(section, []).append(f'{name} = {value}')
        return self.bluetoothd.restart(lines, ok)

    @dbus.service.method(CONTROL_IFACE, in_signature='s')
    def BreakReset(self, refusal):
        '''Every Reset from now on fails with this message, as one that a state the unit cannot
        leave by itself refuses, until bluetoothd restarts (RestartBluez): a broken reset on
        purpose, for the host's recovery from it.'''
        log('every reset refused until bluetoothd restarts:', refusal)
        self.bluetoothd.reset_refusal = str(refusal)

    @dbus.service.method(CONTROL_IFACE, out_signature='as', async_callbacks=('ok', 'err'))
    def Reset(self, ok, err):
        '''Back to the state after boot, keeping bluetoothd's current settings: no pairing on either
        side and no trace of one, no link, the unit's controller not discoverable, no sound
        profile, the tool's controllers unblocked and on, the unit on, registered and advertising,
        answering "{word} OK", writes with and without response, nothing received. Returns what
        it had to repair (a case that failed halfway leaves some of it behind), once the unit is
        there; Ready() then tells that it is set up.'''
        return UnitReset(self.unit, ok, err).run()
