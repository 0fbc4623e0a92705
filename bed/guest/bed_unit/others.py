# SPDX-License-Identifier: MIT
'''Other advertisers beside the unit: further btvirt controllers, kept from bluetoothd on user
channels (as hold_first_controller.py keeps the first) and driven with plain HCI commands, each
advertising a name (or none) at a strength of the bed's choosing. They are not the unit: btvirt
completes a connection to one, but nothing answers on it. bluetoothd never sees them, so the tool's controllers and the unit's
stay as they were.'''

import errno
import os
import select
import struct
import time

from .calls import log
from .strength import NOT_AVAILABLE, set_strength
from .user_channel import bind_user_channel

# The controllers after the unit's (stage2.sh starts btvirt with them).
FIRST_INDEX = 4
COUNT = 3
# The kernel sets a new controller up and powers it down again 2 s later when no one claims it.
HOLD_LIMIT_S = 40
COMMAND_LIMIT_S = 2
# Longest name in a legacy advertising PDU beside the flags.
NAME_LIMIT = 26
# btvirt reports an advertising set to a scanner at two moments only: when the scanner starts
# scanning, and when the set is enabled while it scans (emulator/btdev.c: scan_ext_adv at
# cmd_set_ext_scan_enable_complete, le_set_ext_adv_enable_complete). A set enabled before the
# tool's discovery is then heard only in the one report at the discovery's start, which the
# tool's bluetoothd did not always pass on, on a loaded machine. A real advertiser is reported
# again and again; each active set here is enabled anew this often, so every discovery of the
# tool (4 s) hears it several times, as the unit's own advertisement is registered anew every 3 s.
REFRESH_MS = 1000

OP_RESET = 0x0C03
OP_READ_BD_ADDR = 0x1009
OP_EXT_ADV_PARAMS = 0x2036
OP_EXT_ADV_DATA = 0x2037
OP_EXT_ADV_ENABLE = 0x2039
EVT_COMMAND_COMPLETE = 0x0E


class Controller:
    '''One controller on a user channel: HCI commands, one at a time, each waited for.'''

    def __init__(self, index, sock):
        self.index = index
        self.sock = sock
        self.address = None
        self.name = None

    def command(self, opcode, params=b''):
        self.sock.send(struct.pack('<BHB', 1, opcode, len(params)) + params)
        deadline = time.monotonic() + COMMAND_LIMIT_S
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], deadline - time.monotonic())
            if not ready:
                break
            packet = self.sock.recv(300)
            if len(packet) >= 7 and packet[0] == 4 and packet[1] == EVT_COMMAND_COMPLETE \
                    and struct.unpack_from('<H', packet, 4)[0] == opcode:
                if packet[6] != 0:
                    raise OSError(f'hci{self.index}: command {opcode:#06x} failed with {packet[6]:#04x}')
                return packet[7:]
        raise OSError(f'hci{self.index}: command {opcode:#06x} unanswered')

    def start(self):
        self.command(OP_RESET)
        raw = self.command(OP_READ_BD_ADDR)
        self.address = ':'.join(f'{b:02X}' for b in reversed(raw[:6]))

    def advertise(self, name):
        '''Advertising (legacy connectable PDUs in set 0) with this local name, or none.
        Connectable: bluetoothd drops a device it heard only unconnectable when its discovery
        ends (adapter.c, discovery_cleanup), so nothing could be known of it after a scan.'''
        self.command(OP_EXT_ADV_ENABLE, bytes([0, 0]))
        params = struct.pack('<BH', 0, 0x0013)                # set 0, legacy ADV_IND
        params += (160).to_bytes(3, 'little') * 2             # 100 ms
        params += bytes([7, 0, 0]) + bytes(6) + bytes([0, 0x7F, 1, 0, 1, 0, 0])
        self.command(OP_EXT_ADV_PARAMS, params)
        data = bytes([2, 0x01, 0x06])
        encoded = name.encode('utf-8')
        if encoded:
            data += bytes([len(encoded) + 1, 0x09]) + encoded
        self.command(OP_EXT_ADV_DATA, bytes([0, 3, 1, len(data)]) + data)
        self.command(OP_EXT_ADV_ENABLE, bytes([1, 1, 0, 0, 0, 0]))
        self.name = name

    def stop(self):
        self.command(OP_EXT_ADV_ENABLE, bytes([0, 0]))
        self.name = None

    def readvertise(self):
        '''The set disabled and enabled again: btvirt reports it to every controller scanning.'''
        self.command(OP_EXT_ADV_ENABLE, bytes([0, 0]))
        self.command(OP_EXT_ADV_ENABLE, bytes([1, 1, 0, 0, 0, 0]))


class Others:
    def __init__(self):
        self.controllers = []

    def hold(self):
        '''Binds the further controllers' user channels before bluetoothd starts (it would take
        them). A controller busy with its set-up is tried again until HOLD_LIMIT_S.'''
        deadline = time.monotonic() + HOLD_LIMIT_S
        for index in range(FIRST_INDEX, FIRST_INDEX + COUNT):
            while True:
                sock, error = bind_user_channel(index)
                if sock is not None:
                    break
                if error not in (errno.EBUSY, errno.ENODEV) or time.monotonic() > deadline:
                    log(f'hci{index}: not held for another advertiser: {os.strerror(error)}')
                    sock = None
                    break
                time.sleep(0.1)
            if sock is None:
                continue
            controller = Controller(index, sock)
            try:
                controller.start()
            except OSError as e:
                log('another advertiser not started:', e)
                sock.close()
                continue
            log(f'hci{index} held for another advertiser, {controller.address}')
            self.controllers.append(controller)

    def add(self, name, dbm):
        '''The next free controller advertises `name` ("" for none), heard at `dbm`; returns its
        address.'''
        if len(name.encode('utf-8')) > NAME_LIMIT:
            raise ValueError(f'a name of at most {NAME_LIMIT} bytes')
        free = [c for c in self.controllers if c.name is None]
        if not free:
            raise ValueError(f'all {len(self.controllers)} other advertisers are taken')
        controller = free[0]
        set_strength(controller.address, dbm)
        controller.advertise(name)
        return controller.address

    def refresh_periodically(self):
        '''Every REFRESH_MS (a GLib timeout): each active advertiser reported anew.'''
        for controller in self.active():
            try:
                controller.readvertise()
            except OSError as e:
                log('another advertiser not refreshed:', e)
        return True

    def active(self):
        return [c for c in self.controllers if c.name is not None]

    def clear(self):
        '''None of them advertises; their strengths are gone.'''
        for controller in self.active():
            controller.stop()
        for controller in self.controllers:
            set_strength(controller.address, NOT_AVAILABLE)
