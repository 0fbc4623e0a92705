# SPDX-License-Identifier: MIT
'''The tool's computer pairing with the unit over BR/EDR, as a laptop that once paired the unit to
play sound: a BR/EDR discovery, then Pair() from the computer's side, an agent saying yes on
both.'''

import time

import dbus
import dbus.exceptions
from gi.repository import GLib

from . import agent, mgmt
from .calls import WAIT_LIMIT_S, adapter_property, call, log, poll, set_adapter_now
from .names import ADAPTER_IFACE, AGENT_PATH, BLUEZ, DEVICE_IFACE, PROPS_IFACE, Failed

# Pairing attempts PairHost makes when the connection does not come up.
PAIR_ATTEMPTS = 3


def when_unlinked(bus, device_path, done, limit_s=WAIT_LIMIT_S):
    props = dbus.Interface(bus.get_object(BLUEZ, device_path), PROPS_IFACE)
    poll(lambda: props.Get(DEVICE_IFACE, 'Connected'), lambda connected: not connected, done,
         lambda state: Failed(f'{device_path} stayed connected ({state})'), limit_s)


class HostPairing:
    '''One pairing, from the discovery on; done(error) once both sides hold the bond and the link
    is down again.'''

    def __init__(self, unit, done):
        self.unit = unit
        self.bus = unit.bus
        self.done = done
        self.host = unit.host.adapters()[0]
        self.device_path = self.host + '/dev_' + str(unit.bluetoothd.address()).replace(':', '_')
        self.adapter = None      # the computer's controller, as Adapter1
        self.deadline = None
        self.attempts = []

    def start(self):
        try:
            if self.unit.agent is None:
                self.unit.agent = agent.Agent(self.bus, AGENT_PATH)
            agent.register(self.bus)
            set_adapter_now(self.bus, self.unit.bluetoothd.adapter, 'Discoverable', True)
            self.adapter = dbus.Interface(self.bus.get_object(BLUEZ, self.host), ADAPTER_IFACE)
            self.adapter.SetDiscoveryFilter({'Transport': 'bredr'})
            self.adapter.StartDiscovery()
        except dbus.exceptions.DBusException as e:
            return self.done(e)
        self.deadline = time.monotonic() + WAIT_LIMIT_S
        GLib.timeout_add(200, self.heard_over_bredr)
        return None

    def heard_over_bredr(self):
        # The unit's BR/EDR inquiry answer carries the audio records' UUIDs, which its LE
        # advertisement does not.
        try:
            props = dbus.Interface(self.bus.get_object(BLUEZ, self.device_path), PROPS_IFACE).GetAll(DEVICE_IFACE)
            heard = any(str(u).startswith('0000110') for u in props.get('UUIDs', []))
        except dbus.exceptions.DBusException:
            heard = False
        if not heard and time.monotonic() < self.deadline:
            return True
        call(self.adapter.StopDiscovery, done=lambda _e: self.pair())
        return False

    def pair(self):
        # The unit pages in only while its controller is connectable, which Discoverable holds.
        unit_adapter = self.unit.bluetoothd.adapter
        try:
            if not adapter_property(self.bus, unit_adapter, 'Discoverable'):
                log('the unit was no longer discoverable before pairing')
                set_adapter_now(self.bus, unit_adapter, 'Discoverable', True)
        except dbus.exceptions.DBusException as e:
            return self.paired(e)
        self.attempts.append(time.monotonic())
        log('pairing', self.device_path, 'over BR/EDR, attempt', len(self.attempts))
        device = dbus.Interface(self.bus.get_object(BLUEZ, self.device_path), DEVICE_IFACE)
        return device.Pair(timeout=60, reply_handler=lambda: self.paired(None), error_handler=self.paired)

    def connectable_only(self):
        '''The unit's controller no longer discoverable, and still connectable: an audio unit
        paired for sound answers the computer's page, which reconnects it. Where the controller
        answers pages would otherwise follow from history: bluetoothd asks for Discoverable off
        as Connectable off (src/adapter.c, with the kernel's connection control), which takes
        page scan with it, and only the kernel's accept list brings it back, where bluetoothd put
        the computer on it (a record it already kept, from a link over LE, is not put there
        again). Linux 6.1.176 and 7.2 also refuse that Connectable off after a pairing ("Busy",
        having already sent No Scans to the controller). The kernel's own Discoverable off
        touches neither. Returns why it could not be done, or None.'''
        index = self.unit.bluetoothd.controller_index()
        try:
            settings = mgmt.set_discoverable(index, False)
        except (OSError, Failed) as e:
            return Failed(f"the unit's controller stayed discoverable after the pairing: {e}")
        if settings & mgmt.MGMT_SETTING_DISCOVERABLE or not settings & mgmt.MGMT_SETTING_CONNECTABLE:
            return Failed(f"the unit's controller is not connectable alone after the pairing (settings 0x{settings:08x})")
        log(f'hci{index} connectable, not discoverable')
        return None

    def paired(self, error):
        # "Page Timeout" is bluetoothd's word for any connection that did not come up
        # (MGMT_STATUS_CONNECT_FAILED); btmon.snoop (BED_DEBUG=1) shows the HCI status behind it.
        if (error is not None and len(self.attempts) < PAIR_ATTEMPTS
                and time.monotonic() < self.deadline + WAIT_LIMIT_S
                and error.get_dbus_name() == 'org.bluez.Error.ConnectionAttemptFailed'):
            log('pairing failed:', error, '- trying again')
            GLib.timeout_add(500, lambda: self.pair() and False)
            return None
        refused = self.connectable_only()
        if error:
            log('pairing failed:', error)
            return self.done(error)
        if refused:
            return self.done(refused)
        device = dbus.Interface(self.bus.get_object(BLUEZ, self.device_path), DEVICE_IFACE)
        return call(device.Disconnect,
                    done=lambda e: when_unlinked(self.bus, self.device_path, self.done) if not e else self.done(e))
