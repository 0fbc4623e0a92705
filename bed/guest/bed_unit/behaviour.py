# SPDX-License-Identifier: MIT
'''The unit itself: what it is asked to be (on, advertising, its name, its command flags, its
reply), what it received, and how it answers a command; with bluetoothd, which plays it, and the
tool's controllers beside it.'''

import time

from gi.repository import GLib

from .bluetoothd import Bluetoothd
from .calls import ignore, log, set_adapter
from .host import Host
from .names import UNIT_NAME
from .others import Others
from .strength import UNIT_STRENGTH, set_strength

# The longest name the unit takes (BTNAME&), in UTF-8 bytes.
NAME_LIMIT = 29
# Replies go out a moment after a write, as a unit that acts on the command first.
REPLY_DELAY_MS = 100
DEFAULT_REPLY = '{word} OK'
DEFAULT_FLAGS = ['write', 'write-without-response']


class Unit:
    def __init__(self, bus, share, debug=False):
        self.bus = bus
        self.share = share
        self.advertising = True
        self.powered = True
        self.command_flags = list(DEFAULT_FLAGS)
        self.reply_text = DEFAULT_REPLY
        self.received = []
        self.name = UNIT_NAME
        self.strength = UNIT_STRENGTH   # dBm a scanner hears the unit at
        self.new_name = None     # taken by BTNAME&, the unit's name from its next restart on
        self.agent = None
        self.bluetoothd = Bluetoothd(bus, share, debug, self)
        self.host = Host(bus, self.bluetoothd)
        self.others = Others()   # advertisers beside the unit, on controllers of their own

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

    def apply_strength(self):
        '''The unit's controller heard at the unit's strength (btvirt reads it at each report).'''
        if self.bluetoothd.adapter is not None:
            set_strength(self.bluetoothd.address(), self.strength)

    def take_name(self, done=ignore):
        '''The unit's name on its controller and in its advertisement, registered anew at once so
        that the next discovery hears it (the periodic re-registration would bring it within 3 s).
        done(error) once the advertisement is registered.'''
        adapter = self.bluetoothd.adapter
        if adapter is None or not self.powered:
            return done(None)
        set_adapter(self.bus, adapter, 'Alias', self.name,
                    done=lambda e: e and log('controller not renamed:', e))
        return self.bluetoothd.advertiser.refresh(done)

    def send_reply(self, command):
        app = self.bluetoothd.app
        if app is None or not self.reply_text:
            return False
        word = command.split('&', 1)[0]
        app.reply.set_value(self.reply_text.replace('{cmd}', command).replace('{word}', word).encode())
        return False
