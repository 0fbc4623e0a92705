# SPDX-License-Identifier: MIT
'''bluetoothd's lifecycle on the guest: its process (start, stop, restart with other settings,
the watch that starts it again), the set-up of the unit on the highest-numbered controller, and
what the unit registers with it (the GATT application, the advertisement, the sound profile).

The unit's settings (powered, advertising, name, command flags) are read from the unit passed in.
'''

import os
import shutil
import subprocess
import time

import dbus
import dbus.exceptions
from gi.repository import GLib

from . import mgmt
from .advertiser import Advertiser
from .calls import WAIT_LIMIT_S, call, ignore, log, managed_objects, set_adapter
from .gatt import Application
from .names import (ADAPTER_IFACE, APP_PATH, BLUEZ, DEVICE_IFACE,
                    GATT_MANAGER_IFACE, PROFILE_MANAGER_IFACE, PROPS_IFACE, SOUND_PROFILE_PATH,
                    SOUND_PROFILE_UUID, Failed)
from .sound import SoundProfile

BLUETOOTHD = '/usr/libexec/bluetooth/bluetoothd'
# btvirt reports an advertiser once per boot unless the advertisement is registered anew; a real
# unit is heard at every scan, so the bed registers it again this often.
READVERTISE_MS = 3000
BLUETOOTHD_SETUP_LIMIT_S = 15
# How long the unit may stay short of its asked-for state (between a re-advertisement's two
# calls, say) before it is set up again.
SETUP_GRACE_S = 5

# The tool's controllers: two, as on a laptop with its own adapter and a USB dongle.
TOOL_CONTROLLERS = 2


class Bluetoothd:
    def __init__(self, bus, share, debug, unit):
        self.bus = bus
        self.share = share
        self.unit = unit
        self.debug = ['-d'] if debug else []   # bluetoothd's debug log, for a look at the evidence
        # Without the experimental GATT clients of LE Audio and ranging (bluetoothd loads them only
        # with Experimental on; a release without one ignores its name). The bed's one bluetoothd
        # is both ends, so each end's clients read the services the other end's bluetoothd
        # offers: on 5.87 one of those reads asks for encryption, the pairing that starts finds no
        # agent (bonding status 0x05) and the tool's link drops. A real unit reads nothing of the
        # computer and offers none of those services to the computer's clients.
        self.plugins = ['--noplugin=rap,vcp,mcp,bass,micp']
        self.conf = os.path.join(share, 'main.conf')
        self.process = None
        self.started_at = None
        self.bluez_up = False
        self.adapter = None       # the unit's controller, e.g. /org/bluez/hci2
        self.app = None
        self.advertiser = Advertiser(bus, unit, lambda: self.adapter)
        self.app_registered = False
        self.sound = None
        self.generation = 0      # bumps at each bluetoothd start, so stale callbacks do nothing
        self.setting_up = False  # a set-up of the unit is under way
        self.short_since = None  # since when the unit has been short of the state asked for
        # A reset broken on purpose (BreakReset): each Reset answers this until bluetoothd restarts.
        self.reset_refusal = None

    def run(self):
        '''bluetoothd started, watched and the unit re-advertised from now on.'''
        self.bus.watch_name_owner(BLUEZ, self.on_bluez_owner)
        GLib.timeout_add(READVERTISE_MS, self.advertiser.refresh_periodically)
        GLib.timeout_add(1000, self.watch)
        self.start()

    # the process ------------------------------------------------------------------------------
    def start(self):
        self.generation += 1
        self.reset_refusal = None
        self.setting_up = False
        self.started_at = time.monotonic()
        err = open(os.path.join(self.share, 'bluetoothd.log'), 'ab')  # pylint: disable=consider-using-with
        self.process = subprocess.Popen(
            [BLUETOOTHD, '--nodetach', '-f', self.conf] + self.plugins + self.debug,
            stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        log('bluetoothd started, pid', self.process.pid)

    def watch(self):
        '''Every second: a bluetoothd that died, or that set up no controller in time, is started
        again (seen rarely right after a restart: it then registers no adapter); a unit that stays
        short of the state asked for (its set-up refused or unanswered) is set up again.'''
        if self.process is not None and self.adapter is None:
            self.start_again_if_stuck()
            return True
        if self.adapter is None or self.setting_up or self.ready():
            self.short_since = None
            return True
        if self.short_since is None:
            self.short_since = time.monotonic()
        elif time.monotonic() - self.short_since > SETUP_GRACE_S:
            log(f'the unit is not set up (application {self.app_registered}, advertisement '
                f'{self.advertiser.registered}) - setting it up again')
            self.short_since = None
            self.set_up(self.generation)
        return True

    def start_again_if_stuck(self):
        died = self.process.poll() is not None
        if died or time.monotonic() - self.started_at > BLUETOOTHD_SETUP_LIMIT_S:
            log('bluetoothd', 'died' if died else 'set up no controller in time', '- starting it again')
            self.stop()
            self.start()

    def stop(self):
        self.forget_registrations()
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.process = None

    def restart(self, lines, done):
        '''bluetoothd's links ended, bluetoothd stopped, what it stored forgotten, and started again
        with these main.conf lines ({section: ["KEY = VALUE", …]}); done() once it started.'''
        def restart(_error):
            self.stop()
            # What bluetoothd stored (devices once connected to are kept for good) goes too, so
            # every restart starts from the same state as a fresh boot.
            for entry in os.listdir('/var/lib/bluetooth'):
                shutil.rmtree(os.path.join('/var/lib/bluetooth', entry), ignore_errors=True)
            self.conf = '/run/bed-main.conf'
            with open(self.conf, 'w', encoding='utf-8') as f:
                f.write(''.join(f'[{s}]\n' + '\n'.join(v) + '\n' for s, v in lines.items()))
            self.start()
            done()

        # A link that bluetoothd leaves behind outlives it in the kernel, and the next bluetoothd
        # starts with a device "already connected" that no fresh boot would have.
        self.end_links(restart)

    def linked(self):
        return [str(p) for p, ifaces in managed_objects(self.bus).items()
                if ifaces.get(DEVICE_IFACE, {}).get('Connected', False)]

    def end_links(self, done):
        '''Every link bluetoothd holds, on either side, ended; done(None) once none is left (or
        the wait ran out, which is logged).'''
        if self.adapter is None:
            return done(None)
        try:
            linked = self.linked()
        except dbus.exceptions.DBusException as e:
            log('links not listed:', e)
            return done(None)
        if not linked:
            return done(None)
        log('ending links', linked)
        for path in linked:
            device = dbus.Interface(self.bus.get_object(BLUEZ, path), DEVICE_IFACE)
            call(device.Disconnect, done=lambda e, p=path: e and log('link not ended:', p, e))
        deadline = time.monotonic() + WAIT_LIMIT_S

        def check():
            try:
                left = self.linked()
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

    # the unit's set-up ------------------------------------------------------------------------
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
        self.advertiser.forget()
        if self.app is not None:
            self.app.remove()
            self.app = None

    def try_setup(self, generation):
        '''Once bluetoothd lists the tool's controllers and the unit's: power them on and set the
        unit up on the last.'''
        if generation != self.generation or not self.bluez_up:
            return False
        try:
            adapters = sorted(str(p) for p, ifaces in managed_objects(self.bus).items()
                              if ADAPTER_IFACE in ifaces)
        except dbus.exceptions.DBusException as e:
            log('GetManagedObjects failed:', e)
            return True
        if len(adapters) < TOOL_CONTROLLERS + 1:
            return True
        self.adapter = adapters[-1]
        log('controllers:', adapters, 'unit on', self.adapter)
        self.unit.apply_strength()
        for path in adapters[:-1]:
            set_adapter(self.bus, path, 'Powered', True,
                        done=lambda e, p=path: e and log('powering', p, 'failed:', e))
        self.set_up(generation)
        return False

    def set_up(self, generation):
        '''The unit on its controller as asked for; a refusal is logged and tried again, and
        watch sets up a unit whose set-up never answered.'''
        if not self.unit.powered or generation != self.generation or self.adapter is None:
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

    def ready(self):
        '''bluetoothd is up and the unit is in the state asked for (on and advertising, …).'''
        if not self.bluez_up or self.adapter is None:
            return False
        if not self.unit.powered:
            return True
        return self.app_registered and (self.advertiser.registered or not self.unit.advertising)

    def version(self):
        '''The release of the bluetoothd binary the unit starts, as its --version prints it.'''
        result = subprocess.run([BLUETOOTHD, '--version'], capture_output=True, text=True,
                                check=False, timeout=10)
        if result.returncode != 0 or not result.stdout.strip():
            raise Failed(f'bluetoothd --version gave {result.returncode}: {result.stderr.strip()}')
        return result.stdout.strip()

    def controller_index(self):
        '''The kernel's index of the unit's controller (2 for /org/bluez/hci2).'''
        if self.adapter is None:
            raise Failed('bluetoothd is not up')
        return int(self.adapter.rsplit('/hci', 1)[-1])

    def secure_connections(self):
        '''Whether the unit's controller has Secure Connections on.'''
        return mgmt.secure_connections(self.controller_index())

    def set_secure_connections(self, on):
        '''Secure Connections of the unit's controller on or off, through the kernel: bluetoothd
        switches it on only at its start. Off, the unit is one of the older ones: the kernel starts
        no SMP over BR/EDR with it, so a classic pairing gives no LE key.'''
        index = self.controller_index()
        if mgmt.set_secure_connections(index, on) != bool(on):
            raise Failed(f'hci{index}: Secure Connections stayed {"off" if on else "on"}')
        log(f'hci{index}: Secure Connections', 'on' if on else 'off')

    def address(self):
        '''The unit's Bluetooth address.'''
        if self.adapter is None:
            raise Failed('bluetoothd is not up')
        props = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), PROPS_IFACE)
        return props.Get(ADAPTER_IFACE, 'Address')

    # registrations ----------------------------------------------------------------------------
    # bluetoothd calls back into the unit while it registers the application and the
    # advertisement, so every call to it is asynchronous; `done(error)` runs once it answered.
    def switch_on(self, done=ignore):
        '''Powered, the application registered and (when asked) the advertisement: whatever of
        these is missing.'''
        def powered(error):
            if error:
                return done(error)
            if self.app_registered:
                return advertise(None)
            if self.app is not None:   # left from a refused registration
                self.app.remove()
            self.app = Application(self.bus, self.unit)
            return self.register_application(advertise)

        def advertise(error):
            if error or not self.unit.advertising or self.advertiser.registered:
                return done(error)
            return self.advertiser.register(done)

        set_adapter(self.bus, self.adapter, 'Alias', self.unit.name)
        set_adapter(self.bus, self.adapter, 'Powered', True, done=powered)

    def switch_off(self, done=ignore):
        adapter = self.adapter

        def unregistered(_error):
            self.forget_registrations()
            self.adapter = adapter
            set_adapter(self.bus, adapter, 'Powered', False, done=done)

        def app_gone(_error):
            if self.app_registered:
                gatt = dbus.Interface(self.bus.get_object(BLUEZ, adapter), GATT_MANAGER_IFACE)
                self.app_registered = False
                return call(gatt.UnregisterApplication, dbus.ObjectPath(APP_PATH), done=unregistered)
            return unregistered(None)

        if self.advertiser.registered:
            self.advertiser.unregister(app_gone)
        else:
            app_gone(None)

    def register_application(self, done=ignore):
        def registered(error):
            self.app_registered = not error
            log('application registered' if not error else f'application refused: {error}')
            done(error)
        gatt = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), GATT_MANAGER_IFACE)
        call(gatt.RegisterApplication, dbus.ObjectPath(APP_PATH), {}, done=registered)

    def replace_application(self, done):
        '''The application registered anew, with the unit's command flags as they are now.'''
        if not self.app_registered:
            return done(None)
        gatt = dbus.Interface(self.bus.get_object(BLUEZ, self.adapter), GATT_MANAGER_IFACE)

        def unregistered(error):
            if error:
                return done(error)
            self.app.remove()
            self.app = Application(self.bus, self.unit)
            return self.register_application(done)

        self.app_registered = False
        return call(gatt.UnregisterApplication, dbus.ObjectPath(APP_PATH), done=unregistered)

    def set_sound_profile(self, on):
        '''On: the stand-in audio profile registered with bluetoothd; off: gone again.'''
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
