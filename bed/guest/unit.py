#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The audio unit inside the bed's guest, played through BlueZ itself.

It runs bluetoothd (so it can restart it with other settings), powers the controllers on, and on
the highest-numbered controller registers a GATT application (the unit's service with its command
and reply characteristics, and a Device Information service) and an LE advertisement carrying the
unit's name. The host steers it over the guest's system bus: see bed/README.md for the interface
org.veldrix.Bed.Unit at /unit on the name org.veldrix.Bed.
'''

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from bed_unit.advertisement import Advertisement
from bed_unit.agent import Agent
from bed_unit.calls import WAIT_LIMIT_S, answer as _reply, call as _call, ignore as _ignore, log
from bed_unit.gatt import Application
from bed_unit.names import (ADAPTER_IFACE, ADV_MANAGER_IFACE, ADV_PATH, AGENT_MANAGER_IFACE, AGENT_PATH,
                            APP_PATH, BLUEZ, CONTROL_IFACE, CONTROL_NAME, DEVICE_IFACE,
                            GATT_MANAGER_IFACE, OM_IFACE, PROFILE_MANAGER_IFACE, PROPS_IFACE,
                            SOUND_PROFILE_PATH, SOUND_PROFILE_UUID, UNIT_NAME, Failed)
from bed_unit.sound import SoundProfile

# The longest name the unit takes (BTNAME&), in UTF-8 bytes.
NAME_LIMIT = 29
# btvirt reports an advertiser once per boot unless the advertisement is registered anew; a real
# unit is heard at every scan, so the bed registers it again this often.
READVERTISE_MS = 3000
BLUETOOTHD_SETUP_LIMIT_S = 15
# How long the unit may stay short of its asked-for state (between a re-advertisement's two
# calls, say) before it is set up again.
SETUP_GRACE_S = 5
# Pairing attempts PairHost makes when the connection does not come up.
PAIR_ATTEMPTS = 3
# Replies go out a moment after a write, as a unit that acts on the command first.
REPLY_DELAY_MS = 100


# -- the unit and its control interface ------------------------------------------------------

class Unit(dbus.service.Object):
    def __init__(self, bus, share, debug=False):
        self.bus = bus
        self.share = share
        self.debug = ['-d'] if debug else []   # bluetoothd's debug log, for a look at the evidence
        self.conf = os.path.join(share, 'main.conf')
        self.bluetoothd = None
        self.bluez_up = False
        self.adapter = None       # the unit's controller, e.g. /org/bluez/hci2
        self.app = None
        self.adv = None
        self.app_registered = False
        self.adv_registered = False
        self.advertising = True
        self.powered = True
        self.command_flags = ['write', 'write-without-response']
        self.reply_text = '{word} OK'
        self.received = []
        self.name = UNIT_NAME
        self.new_name = None     # taken by BTNAME&, the unit's name from its next restart on
        self.agent = None
        self.sound = None
        self.generation = 0      # bumps at each bluetoothd start, so stale callbacks do nothing
        self.setting_up = False  # a set-up of the unit is under way
        self.short_since = None  # since when the unit has been short of the state asked for
        super().__init__(bus, '/unit')
        bus.watch_name_owner(BLUEZ, self.on_bluez_owner)
        GLib.timeout_add(READVERTISE_MS, self.readvertise)
        GLib.timeout_add(1000, self.watch_bluetoothd)
        self.start_bluetoothd()

    # bluetoothd --------------------------------------------------------------------------------
    def start_bluetoothd(self):
        self.generation += 1
        self.setting_up = False
        self.started_at = time.monotonic()
        err = open(os.path.join(self.share, 'bluetoothd.log'), 'ab')  # pylint: disable=consider-using-with
        self.bluetoothd = subprocess.Popen(
            ['/usr/libexec/bluetooth/bluetoothd', '--nodetach', '-f', self.conf] + self.debug,
            stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        log('bluetoothd started, pid', self.bluetoothd.pid)

    def watch_bluetoothd(self):
        '''Every second: a bluetoothd that died, or that set up no controller in time, is started
        again (seen rarely right after a restart: it then registers no adapter); a unit that stays
        short of the state asked for (its set-up refused or unanswered) is set up again.'''
        if self.bluetoothd is not None and self.adapter is None:
            died = self.bluetoothd.poll() is not None
            if died or time.monotonic() - self.started_at > BLUETOOTHD_SETUP_LIMIT_S:
                log('bluetoothd', 'died' if died else 'set up no controller in time', '- starting it again')
                self.stop_bluetoothd()
                self.start_bluetoothd()
            return True
        if self.adapter is None or self.setting_up or self.Ready():
            self.short_since = None
            return True
        if self.short_since is None:
            self.short_since = time.monotonic()
        elif time.monotonic() - self.short_since > SETUP_GRACE_S:
            log(f'the unit is not set up (application {self.app_registered}, advertisement '
                f'{self.adv_registered}) - setting it up again')
            self.short_since = None
            self.set_up(self.generation)
        return True

    def stop_bluetoothd(self):
        self.forget_registrations()
        if self.bluetoothd is not None:
            self.bluetoothd.terminate()
            try:
                self.bluetoothd.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.bluetoothd.kill()
                self.bluetoothd.wait()
            self.bluetoothd = None

    def on_bluez_owner(self, owner):
        self.bluez_up = bool(owner)
        log('org.bluez owner:', owner or '(none)')
        if owner:
            generation = self.generation
            GLib.timeout_add(200, lambda: self.try_setup(generation))
        else:
            self.forget_registrations()

    def forget_registrations(self):
        self.adapter = None
        if self.sound is not None:
            self.sound.remove_from_connection()
            self.sound = None
        self.app_registered = False
        self.adv_registered = False
        if self.app is not None:
            self.app.remove()
            self.app = None
        if self.adv is not None:
            self.adv.remove_from_connection()
            self.adv = None

    def managed_objects(self):
        manager = dbus.Interface(self.bus.get_object(BLUEZ, '/'), OM_IFACE)
        return manager.GetManagedObjects()

    def try_setup(self, generation):
        '''Once bluetoothd lists two controllers: power them on and set the unit up on the last.'''
        if generation != self.generation or not self.bluez_up:
            return False
        try:
            adapters = sorted(str(p) for p, ifaces in self.managed_objects().items()
                              if ADAPTER_IFACE in ifaces)
        except dbus.exceptions.DBusException as e:
            log('GetManagedObjects failed:', e)
            return True
        if len(adapters) < 2:
            return True
        self.adapter = adapters[-1]
        log('controllers:', adapters, 'unit on', self.adapter)
        for path in adapters[:-1]:
            self.set_adapter(path, 'Powered', True, done=lambda e, p=path: e and log('powering', p, 'failed:', e))
        self.set_up(generation)
        return False

    def set_up(self, generation):
        '''The unit on its controller as asked for; a refusal is logged and tried again, and
        watch_bluetoothd sets up a unit whose set-up never answered.'''
        if not self.powered or generation != self.generation or self.adapter is None:
            return

        def done(error):
            if generation != self.generation:
                return
            self.setting_up = False
            if error:
                # Busy: bluetoothd's own power-on of the controller at its start was still under
                # way (it refuses a second one meanwhile).
                log('setting the unit up failed:', error, '- trying again')
                GLib.timeout_add(500, lambda: self.set_up(generation) and False)
        self.setting_up = True
        self.switch_on(done)

    def set_adapter(self, path, name, value, done=_ignore):
        props = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE)
        _call(props.Set, ADAPTER_IFACE, name, value, done=done)

    # bluetoothd calls back into the unit while it registers the application and the
    # advertisement, so every call to it is asynchronous; `done(error)` runs once it answered.
    def switch_on(self, done=_ignore):
        '''Powered, the application registered and (when asked) the advertisement: whatever of
        these is missing.'''
        def powered(error):
            if error:
                return done(error)
            if self.app_registered:
                return advertise(None)
            if self.app is not None:   # left from a refused registration
                self.app.remove()
            self.app = Application(self.bus, self)
            return self.register_application(advertise)

        def advertise(error):
            if error or not self.advertising or self.adv_registered:
                return done(error)
            return self.register_advertisement(done)

        self.set_adapter(self.adapter, 'Alias', self.name)
        self.set_adapter(self.adapter, 'Powered', True, done=powered)

    def switch_off(self, done=_ignore):
        adapter = self.adapter

        def unregistered(_error):
            self.forget_registrations()
            self.adapter = adapter
            self.set_adapter(adapter, 'Powered', False, done=done)

        def app_gone(_error):
            if self.app_registered:
                gatt = dbus.Interface(self.bus.get_object(BLUEZ, adapter), GATT_MANAGER_IFACE)
                self.app_registered = False
                return _call(gatt.UnregisterApplication, dbus.ObjectPath(APP_PATH), done=unregistered)
            return unregistered(None)

        if self.adv_registered:
            self.unregister_advertisement(app_gone)
        else:
            app_gone(None)

    def register_application(self, done=_ignore):
        def registered(error):
            self.app_registered = not error
            log('application registered' if not error else f'application refused: {error}')
            done(error)
        gatt = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), GATT_MANAGER_IFACE)
        _call(gatt.RegisterApplication, dbus.ObjectPath(APP_PATH), {}, done=registered)

    def register_advertisement(self, done=_ignore):
        def registered(error):
            # Registered already (a re-registration crossed another one): that is the aim.
            if error and error.get_dbus_name() == 'org.bluez.Error.AlreadyExists':
                error = None
            self.adv_registered = not error
            if error:
                log('advertisement refused:', error)
            done(error)
        if self.adv is None:
            self.adv = Advertisement(self.bus, self)
        manager = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), ADV_MANAGER_IFACE)
        _call(manager.RegisterAdvertisement, dbus.ObjectPath(ADV_PATH), {}, done=registered)

    def unregister_advertisement(self, done=_ignore):
        manager = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), ADV_MANAGER_IFACE)
        self.adv_registered = False
        _call(manager.UnregisterAdvertisement, dbus.ObjectPath(ADV_PATH), done=done)

    def readvertise(self, done=_ignore):
        '''The advertisement registered anew: unregistered and registered in one go, without waiting
        for bluetoothd's first answer (it takes calls in the order sent), so the unit goes
        unheard only for as long as bluetoothd needs, also when it is slow to answer. done(error)
        once the registration is answered, or at once when the unit is not advertising.'''
        def unregistered(error):
            if error:
                log('advertisement not unregistered:', error)
        if self.adv_registered and self.advertising and self.powered:
            # Still registered as far as Ready goes: the refresh is the unit's own, and only its
            # registration's answer tells whether the unit is short of advertising.
            manager = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), ADV_MANAGER_IFACE)
            _call(manager.UnregisterAdvertisement, dbus.ObjectPath(ADV_PATH), done=unregistered)
            self.register_advertisement(done)
        else:
            done(None)
        return True

    # the unit's behaviour ------------------------------------------------------------------
    def received_write(self, value, options):
        mtu = int(options.get('mtu', 0))
        log('write', value, {str(k): str(v) for k, v in options.items()})
        self.received.append({'value': value, 'type': str(options.get('type', '')),
                              'time': time.monotonic(), 'mtu': mtu})
        # Each command gets its own answer, also when the next one comes before it.
        GLib.timeout_add(REPLY_DELAY_MS, self.send_reply, bytes(value).decode('utf-8', errors='replace'))
        if value.startswith(b'BTNAME&') and 0 < len(value) - len(b'BTNAME&') <= NAME_LIMIT:
            self.new_name = value[len(b'BTNAME&'):].decode('utf-8', errors='replace')
        elif value == b'BTRESAT&' and self.new_name is not None:
            self.name, self.new_name = self.new_name, None
            log('restarting as', repr(self.name))
            self.take_name()

    def take_name(self, done=_ignore):
        '''The unit's name on its controller and in its advertisement, registered anew at once so
        that the next discovery hears it (the periodic re-registration would bring it within 3 s).
        done(error) once the advertisement is registered.'''
        if self.adapter is None or not self.powered:
            return done(None)
        self.set_adapter(self.adapter, 'Alias', self.name,
                         done=lambda e: e and log('controller not renamed:', e))
        return self.readvertise(done)

    def send_reply(self, command):
        if self.app is None or not self.reply_text:
            return False
        word = command.split('&', 1)[0]
        self.app.reply.set_value(self.reply_text.replace('{cmd}', command).replace('{word}', word).encode())
        return False

    # the tool's side: every controller but the unit's ---------------------------------------------
    def host_adapters(self):
        return sorted(str(p) for p, ifaces in self.managed_objects().items()
                      if ADAPTER_IFACE in ifaces and str(p) != self.adapter)

    def set_host_blocked(self, blocked):
        '''The radio switch: rfkill's soft block of the tool's controllers, through the kernel (the
        guest has no rfkill tool); bluetoothd hears of it on /dev/rfkill.'''
        names = {path.rsplit('/', 1)[-1] for path in self.host_adapters()}
        for entry in os.listdir('/sys/class/rfkill'):
            base = os.path.join('/sys/class/rfkill', entry)
            with open(os.path.join(base, 'name'), encoding='utf-8') as f:
                if f.read().strip() not in names:
                    continue
            with open(os.path.join(base, 'soft'), 'w', encoding='utf-8') as f:
                f.write('1' if blocked else '0')

    def host_state(self):
        '''(Powered, PowerState) of each of the tool's controllers; PowerState is "" where
        bluetoothd does not show it (5.66 shows it only with Experimental = true).'''
        out = []
        for path in self.host_adapters():
            adapter = dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE)
            props = adapter.GetAll(ADAPTER_IFACE)
            out.append((bool(props.get('Powered', False)), str(props.get('PowerState', ''))))
        return out

    def when_host(self, wanted, done, limit_s=WAIT_LIMIT_S):
        '''done(None) once wanted((Powered, PowerState)) holds for every one of the tool's
        controllers.'''
        deadline = time.monotonic() + limit_s

        def check():
            try:
                states = self.host_state()
            except dbus.exceptions.DBusException as e:
                states = [e]
            if all(not isinstance(state, Exception) and wanted(state) for state in states):
                done(None)
                return False
            if time.monotonic() > deadline:
                done(Failed(f'the tool\'s controllers stayed {states}'))
                return False
            return True

        if check():
            GLib.timeout_add(100, check)

    def restore_host(self, done):
        '''The tool's controllers unblocked and on again; done(error) once they are.'''
        def powered(error):
            if error:
                return done(error)
            return self.when_host(lambda state: state[0] and state[1] in ('', 'on'), done)

        def unblocked(error):
            if error:
                return done(error)
            return self.power_host(True, powered)

        self.set_host_blocked(False)
        # bluetoothd hears of the radio switch on /dev/rfkill, and powers the controller on again.
        self.when_host(lambda state: state[1] != 'off-blocked', unblocked)

    def power_host(self, on, done):
        '''Powered on or off through bluetoothd, as the desktop's Bluetooth switch does; done once
        bluetoothd shows them so.'''
        remaining = self.host_adapters()

        def next_one(error):
            # Busy: bluetoothd is switching the controller itself already (it powers one on again
            # when the radio switch lets it go), which the wait below sees through.
            if error and error.get_dbus_name() != 'org.bluez.Error.Busy':
                return done(error)
            if error:
                log('bluetoothd is already switching a controller of the tool\'s; waiting for it')
            if not remaining:
                return self.when_host(lambda state: state[0] == bool(on), done)
            return self.set_adapter(remaining.pop(), 'Powered', bool(on), done=next_one)

        next_one(None)

    def connected_devices(self):
        prefix = self.adapter + '/'
        return [str(p) for p, ifaces in self.managed_objects().items()
                if DEVICE_IFACE in ifaces and str(p).startswith(prefix)
                and ifaces[DEVICE_IFACE].get('Connected', False)]

    # the control interface --------------------------------------------------------------------
    @dbus.service.method(CONTROL_IFACE, out_signature='b')
    def Ready(self):
        '''bluetoothd is up and the unit is in the state asked for (on and advertising, …).'''
        if not self.bluez_up or self.adapter is None:
            return False
        if not self.powered:
            return True
        return self.app_registered and (self.adv_registered or not self.advertising)

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Logs(self):
        '''The last lines of bluetoothd's log and of the unit's own, for a failing test to show.'''
        text = ''
        for name in ('bluetoothd.log', 'unit.log'):
            try:
                with open(os.path.join(self.share, name), encoding='utf-8', errors='replace') as f:
                    text += f'--- {name} ---\n' + '\n'.join(f.read().splitlines()[-30:]) + '\n'
            except OSError as e:
                text += f'--- {name}: {e}\n'
        return text

    @dbus.service.method(CONTROL_IFACE, out_signature='s')
    def Address(self):
        '''The unit's Bluetooth address.'''
        if self.adapter is None:
            raise Failed('bluetoothd is not up')
        props = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), PROPS_IFACE)
        return props.Get(ADAPTER_IFACE, 'Address')

    @dbus.service.method(CONTROL_IFACE, in_signature='s')
    def SetReply(self, text):
        '''What the unit answers on its reply characteristic after each command; "{cmd}" stands
        for the command received, "{word}" for its command word; empty: no answer.'''
        self.reply_text = str(text)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetAdvertising(self, on, ok, err):
        '''Returns once the advertisement is registered or gone.'''
        self.advertising = bool(on)
        done = _reply(ok, err)
        if self.adapter is None or not self.powered:
            done(None)
        elif on and not self.adv_registered:
            self.register_advertisement(done)
        elif not on and self.adv_registered:
            self.unregister_advertisement(done)
        else:
            done(None)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetPowered(self, on, ok, err):
        '''Off: the unit unregisters everything and its controller goes down. Returns once done.'''
        done = _reply(ok, err)
        if bool(on) == self.powered or self.adapter is None:
            self.powered = bool(on)
            return done(None)
        self.powered = bool(on)
        return self.switch_on(done) if on else self.switch_off(done)

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetHostPowered(self, on, ok, err):
        '''The tool's controllers (every one but the unit's) switched off or on through bluetoothd;
        returns once they are.'''
        if self.adapter is None:
            return err(Failed('bluetoothd is not up'))
        return self.power_host(on, _reply(ok, err))

    @dbus.service.method(CONTROL_IFACE, out_signature='a{sb}')
    def HostPowered(self):
        '''Powered of each of the tool's controllers, by object path, as bluetoothd shows it.'''
        return {path: state[0] for path, state in zip(self.host_adapters(), self.host_state())}

    @dbus.service.method(CONTROL_IFACE, in_signature='b', async_callbacks=('ok', 'err'))
    def SetHostBlocked(self, blocked, ok, err):
        '''The tool's controllers blocked by the radio switch (rfkill), or let go; returns once
        bluetoothd shows them off (and blocked, where it shows PowerState), or on again.'''
        if self.adapter is None:
            return err(Failed('bluetoothd is not up'))
        if not blocked:
            return self.restore_host(_reply(ok, err))
        self.set_host_blocked(True)
        return self.when_host(lambda state: not state[0] and state[1] in ('', 'off-blocked'),
                              _reply(ok, err))

    @dbus.service.method(CONTROL_IFACE, out_signature='i', async_callbacks=('ok', 'err'))
    def DropLink(self, ok, err):
        '''The unit ends every link it has; returns how many, once they are down.'''
        devices = self.connected_devices() if self.adapter else []
        log('dropping', devices)
        remaining = list(devices)

        def next_one(error):
            if error:
                return err(error)
            if not remaining:
                return ok(len(devices))
            device = dbus.Interface(self.bus.get_object(BLUEZ, remaining.pop()), DEVICE_IFACE)
            return _call(device.Disconnect, done=next_one)

        next_one(None)

    @dbus.service.method(CONTROL_IFACE, out_signature='i')
    def Links(self):
        return len(self.connected_devices()) if self.adapter else 0

    @dbus.service.method(CONTROL_IFACE, async_callbacks=('ok', 'err'))
    def PairHost(self, ok, err):
        '''The tool's computer pairs with the unit over BR/EDR, as a laptop that once paired the
        unit to play sound: a BR/EDR discovery, then Pair() from the computer's side, an agent
        saying yes on both. Returns once both sides hold the bond and the link is down again.'''
        if self.adapter is None:
            return err(Failed('bluetoothd is not up'))
        done = _reply(ok, err)
        host = self.host_adapters()[0]
        device_path = host + '/dev_' + str(self.Address()).replace(':', '_')
        try:
            self.register_agent()
            self.set_adapter_now(self.adapter, 'Discoverable', True)
            adapter = dbus.Interface(self.bus.get_object(BLUEZ, host), ADAPTER_IFACE)
            adapter.SetDiscoveryFilter({'Transport': 'bredr'})
            adapter.StartDiscovery()
        except dbus.exceptions.DBusException as e:
            return done(e)
        deadline = time.monotonic() + WAIT_LIMIT_S

        def heard_over_bredr():
            # The unit's BR/EDR inquiry answer carries the audio records' UUIDs, which its LE
            # advertisement does not.
            try:
                props = dbus.Interface(self.bus.get_object(BLUEZ, device_path), PROPS_IFACE).GetAll(DEVICE_IFACE)
                heard = any(str(u).startswith('0000110') for u in props.get('UUIDs', []))
            except dbus.exceptions.DBusException:
                heard = False
            if not heard and time.monotonic() < deadline:
                return True
            _call(adapter.StopDiscovery, done=lambda _e: pair())
            return False

        attempts = []

        def pair():
            # The unit pages in only while its controller is connectable, which Discoverable holds.
            try:
                if not self.adapter_property(self.adapter, 'Discoverable'):
                    log('the unit was no longer discoverable before pairing')
                    self.set_adapter_now(self.adapter, 'Discoverable', True)
            except dbus.exceptions.DBusException as e:
                return paired(e)
            attempts.append(time.monotonic())
            log('pairing', device_path, 'over BR/EDR, attempt', len(attempts))
            device = dbus.Interface(self.bus.get_object(BLUEZ, device_path), DEVICE_IFACE)
            return device.Pair(timeout=60, reply_handler=lambda: paired(None), error_handler=paired)

        def paired(error):
            # "Page Timeout" is bluetoothd's word for any connection that did not come up
            # (MGMT_STATUS_CONNECT_FAILED); btmon.snoop (BED_DEBUG=1) shows the HCI status behind it.
            if (error is not None and len(attempts) < PAIR_ATTEMPTS and time.monotonic() < deadline + WAIT_LIMIT_S
                    and error.get_dbus_name() == 'org.bluez.Error.ConnectionAttemptFailed'):
                log('pairing failed:', error, '- trying again')
                GLib.timeout_add(500, lambda: pair() and False)
                return None
            self.set_adapter(self.adapter, 'Discoverable', False)
            if error:
                log('pairing failed:', error)
                return done(error)
            device = dbus.Interface(self.bus.get_object(BLUEZ, device_path), DEVICE_IFACE)
            return _call(device.Disconnect, done=lambda e: self.when_unlinked(device_path, done) if not e else done(e))

        GLib.timeout_add(200, heard_over_bredr)
        return None

    @dbus.service.method(CONTROL_IFACE, out_signature='b')
    def HostPaired(self):
        '''Whether the tool's computer holds a pairing with the unit.'''
        address = str(self.Address())
        return any(ifaces[DEVICE_IFACE].get('Paired', False)
                   for path, ifaces in self.managed_objects().items()
                   if DEVICE_IFACE in ifaces and str(ifaces[DEVICE_IFACE].get('Address', '')) == address)

    @dbus.service.method(CONTROL_IFACE, in_signature='b')
    def SetSoundProfile(self, on):
        '''On: bluetoothd gets a classic profile that connects by itself over BR/EDR, as audio
        profiles do on a desktop (before PairHost, so the pairing learns of it); off: gone again.'''
        manager = dbus.Interface(self.bus.get_object(BLUEZ, '/org/bluez'), PROFILE_MANAGER_IFACE)
        if on and self.sound is None:
            self.sound = SoundProfile(self.bus, SOUND_PROFILE_PATH)
            manager.RegisterProfile(dbus.ObjectPath(SOUND_PROFILE_PATH), SOUND_PROFILE_UUID, {
                'Name': 'bed sound', 'Channel': dbus.UInt16(22), 'AutoConnect': True,
                'RequireAuthentication': False, 'RequireAuthorization': False})
        elif not on and self.sound is not None:
            try:
                manager.UnregisterProfile(dbus.ObjectPath(SOUND_PROFILE_PATH))
            finally:
                self.sound.remove_from_connection()
                self.sound = None

    def register_agent(self):
        if self.agent is None:
            self.agent = Agent(self.bus, AGENT_PATH)
        manager = dbus.Interface(self.bus.get_object(BLUEZ, '/org/bluez'), AGENT_MANAGER_IFACE)
        try:
            manager.RegisterAgent(dbus.ObjectPath(AGENT_PATH), 'NoInputNoOutput')
        except dbus.exceptions.DBusException as e:
            if e.get_dbus_name() != 'org.bluez.Error.AlreadyExists':
                raise
        manager.RequestDefaultAgent(dbus.ObjectPath(AGENT_PATH))

    def set_adapter_now(self, path, name, value):
        dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE).Set(ADAPTER_IFACE, name, value)

    def when_unlinked(self, device_path, done, limit_s=WAIT_LIMIT_S):
        deadline = time.monotonic() + limit_s

        def check():
            props = dbus.Interface(self.bus.get_object(BLUEZ, device_path), PROPS_IFACE)
            if not props.Get(DEVICE_IFACE, 'Connected'):
                done(None)
                return False
            if time.monotonic() > deadline:
                done(Failed(f'{device_path} stayed connected'))
                return False
            return True

        if check():
            GLib.timeout_add(100, check)

    @dbus.service.method(CONTROL_IFACE, in_signature='as', async_callbacks=('ok', 'err'))
    def SetCommandFlags(self, flags, ok, err):
        '''The command characteristic's properties, e.g. ["write-without-response"]; the unit
        registers its application again with them and returns once that is done.'''
        self.command_flags = [str(f) for f in flags]
        self.replace_application(_reply(ok, err))

    def replace_application(self, done):
        if not self.app_registered:
            return done(None)
        gatt = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), GATT_MANAGER_IFACE)

        def unregistered(error):
            if error:
                return done(error)
            self.app.remove()
            self.app = Application(self.bus, self)
            return self.register_application(done)

        self.app_registered = False
        return _call(gatt.UnregisterApplication, dbus.ObjectPath(APP_PATH), done=unregistered)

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

        def restart(_error):
            self.stop_bluetoothd()
            # What bluetoothd stored (devices once connected to are kept for good) goes too, so
            # every restart starts from the same state as a fresh boot.
            for entry in os.listdir('/var/lib/bluetooth'):
                shutil.rmtree(os.path.join('/var/lib/bluetooth', entry), ignore_errors=True)
            self.conf = '/run/bed-main.conf'
            with open(self.conf, 'w', encoding='utf-8') as f:
                f.write(''.join(f'[{s}]\n' + '\n'.join(v) + '\n' for s, v in lines.items()))
            self.start_bluetoothd()
            ok()

        # A link that bluetoothd leaves behind outlives it in the kernel, and the next bluetoothd
        # starts with a device "already connected" that no fresh boot would have.
        self.end_links(restart)

    def end_links(self, done):
        '''Every link bluetoothd holds, on either side, ended; done(None) once none is left (or
        the wait ran out, which is logged).'''
        if self.adapter is None:
            return done(None)
        try:
            linked = [str(p) for p, ifaces in self.managed_objects().items()
                      if ifaces.get(DEVICE_IFACE, {}).get('Connected', False)]
        except dbus.exceptions.DBusException as e:
            log('links not listed:', e)
            return done(None)
        if not linked:
            return done(None)
        log('ending links', linked)
        for path in linked:
            device = dbus.Interface(self.bus.get_object(BLUEZ, path), DEVICE_IFACE)
            _call(device.Disconnect, done=lambda e, p=path: e and log('link not ended:', p, e))
        deadline = time.monotonic() + WAIT_LIMIT_S

        def check():
            try:
                left = [str(p) for p, ifaces in self.managed_objects().items()
                        if ifaces.get(DEVICE_IFACE, {}).get('Connected', False)]
            except dbus.exceptions.DBusException:
                left = []
            if left and time.monotonic() < deadline:
                return True
            if left:
                log('links still up:', left)
            done(None)
            return False

        GLib.timeout_add(100, check)
        return None

    @dbus.service.method(CONTROL_IFACE, out_signature='a(aysdq)')
    def Received(self):
        '''Every command received: bytes, the write type as bluetoothd gives it ("" from 5.66,
        which passes none), the guest's monotonic time, and the link's ATT MTU.'''
        return dbus.Array([dbus.Struct((dbus.ByteArray(r['value']), r['type'], r['time'],
                                        dbus.UInt16(r['mtu'])))
                           for r in self.received], signature='(aysdq)')

    @dbus.service.method(CONTROL_IFACE, out_signature='as', async_callbacks=('ok', 'err'))
    def Reset(self, ok, err):
        '''Back to the state after boot, keeping bluetoothd's current settings: no pairing on either
        side and no trace of one, no link, the unit's controller not discoverable, no sound
        profile, the tool's controllers unblocked and on, the unit on, registered and advertising,
        answering "{word} OK", writes with and without response, nothing received. Returns what
        it had to repair (a case that failed halfway leaves some of it behind), once the unit is
        there; Ready() then tells that it is set up.'''
        self.reply_text = '{word} OK'
        self.received = []
        self.advertising = True
        repairs = []
        renamed = self.name != UNIT_NAME
        if renamed:
            repairs.append(f'name {self.name!r}')
        self.name = UNIT_NAME
        self.new_name = None
        if self.adapter is None:
            return err(Failed('bluetoothd is not up'))
        try:
            self.forget_traces(repairs)
            if self.sound is not None:
                repairs.append('sound profile registered')
                self.SetSoundProfile(False)
            if self.adapter_property(self.adapter, 'Discoverable'):
                repairs.append("unit's controller discoverable")
                self.set_adapter_now(self.adapter, 'Discoverable', False)
            states = self.host_state()
        except dbus.exceptions.DBusException as e:
            return err(e)
        if not all(powered for powered, _ in states):
            repairs.append(f"the tool's controllers off {states}")
        if not self.powered:
            repairs.append('unit switched off')
        default_flags = ['write', 'write-without-response']
        if self.command_flags != default_flags:
            repairs.append(f'command flags {self.command_flags}')

        def done(error):
            if error:
                return err(error)
            for repair in repairs:
                log('reset repaired:', repair)
            return ok(dbus.Array(repairs, signature='s'))

        def name_back(error):
            if error or not renamed:
                return done(error)
            return self.take_name(done)

        def flags_back(error):
            if error or self.command_flags == default_flags:
                return name_back(error)
            self.command_flags = default_flags
            return self.replace_application(name_back)

        def unit_on(error):
            if error:
                return done(error)
            self.powered = True
            return self.switch_on(flags_back)

        return self.restore_host(unit_on)

    def adapter_property(self, path, name):
        return dbus.Interface(self.bus.get_object(BLUEZ, path), PROPS_IFACE).Get(ADAPTER_IFACE, name)

    def forget_traces(self, repairs):
        '''Every pairing goes, on both sides, and so does what the tool's side learnt of the unit
        over BR/EDR (an attempt to pair that failed leaves a classic record, which BlueZ would then
        connect); a link still up is ended.'''
        unit_address = str(self.Address())
        for path, ifaces in self.managed_objects().items():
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
            adapter = dbus.Interface(self.bus.get_object(BLUEZ, str(device['Adapter'])), ADAPTER_IFACE)
            log('forgetting', path)
            adapter.RemoveDevice(path)

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--share', required=True)
    parser.add_argument('--debug', action='store_true', help="bluetoothd logs in debug")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(CONTROL_NAME, bus)  # noqa: F841  (kept for the life of the unit)
    unit = Unit(bus, args.share, args.debug)
    loop = GLib.MainLoop()

    def stop(*_):
        unit.stop_bluetoothd()
        loop.quit()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    loop.run()
    del name
    return 0


if __name__ == '__main__':
    sys.exit(main())
