# SPDX-License-Identifier: MIT
'''The kernel's Bluetooth management interface (its control channel), for the controller settings
the bed changes behind bluetoothd's back: Secure Connections, which bluetoothd switches on at its
start where it is off (src/adapter.c) and never touches again, Connectable of a controller that
is off, which bluetoothd refuses to change there, and Discoverable off alone, which bluetoothd
only asks for as Connectable off (with the kernel's connection control).'''

import ctypes
import os
import select
import socket
import struct
import time

AF_BLUETOOTH = 31
BTPROTO_HCI = 1
HCI_CHANNEL_CONTROL = 3
HCI_DEV_NONE = 0xffff
MGMT_OP_READ_INFO = 0x0004
MGMT_OP_SET_DISCOVERABLE = 0x0006
MGMT_OP_SET_CONNECTABLE = 0x0007
MGMT_OP_SET_SECURE_CONN = 0x002d
MGMT_EV_CMD_COMPLETE = 0x0001
MGMT_EV_CMD_STATUS = 0x0002
MGMT_SETTING_CONNECTABLE = 1 << 1
MGMT_SETTING_DISCOVERABLE = 1 << 3
MGMT_SETTING_SECURE_CONN = 1 << 11
ANSWER_LIMIT_S = 5


class SockaddrHci(ctypes.Structure):
    _fields_ = [('family', ctypes.c_ushort), ('dev', ctypes.c_ushort), ('channel', ctypes.c_ushort)]


def command(index, opcode, params):
    '''One management command for controller `index`; returns (status, return parameters).'''
    libc = ctypes.CDLL(None, use_errno=True)
    sock = socket.socket(AF_BLUETOOTH, socket.SOCK_RAW | socket.SOCK_CLOEXEC, BTPROTO_HCI)
    try:
        address = SockaddrHci(AF_BLUETOOTH, HCI_DEV_NONE, HCI_CHANNEL_CONTROL)
        if libc.bind(sock.fileno(), ctypes.byref(address), ctypes.sizeof(address)) != 0:
            raise OSError(ctypes.get_errno(), 'management channel: ' + os.strerror(ctypes.get_errno()))
        sock.send(struct.pack('<HHH', opcode, index, len(params)) + params)
        deadline = time.monotonic() + ANSWER_LIMIT_S
        # Other events (a controller's new settings, say) may come first.
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([sock], [], [], left)[0]:
                raise TimeoutError(f'no answer to management command 0x{opcode:04x} for hci{index}')
            packet = sock.recv(1024)
            event, event_index, _length = struct.unpack_from('<HHH', packet)
            if event not in (MGMT_EV_CMD_COMPLETE, MGMT_EV_CMD_STATUS) or event_index != index:
                continue
            answered, status = struct.unpack_from('<HB', packet, 6)
            if answered == opcode:
                return status, packet[9:]
    finally:
        sock.close()


def settings(index):
    '''The current settings of controller `index`.'''
    status, info = command(index, MGMT_OP_READ_INFO, b'')
    if status != 0 or len(info) < 17:
        raise OSError(f'hci{index}: Read Controller Information refused, status 0x{status:02x}')
    # address (6), version (1), manufacturer (2), supported settings (4), current settings (4)
    return struct.unpack_from('<I', info, 13)[0]


def secure_connections(index):
    '''Whether Secure Connections of controller `index` is on (its current settings).'''
    return bool(settings(index) & MGMT_SETTING_SECURE_CONN)


def set_setting(index, opcode, params, name):
    '''One of the Set commands for controller `index`; returns the controller's current
    settings, which the kernel answers with.'''
    status, settings = command(index, opcode, params)
    if status != 0 or len(settings) < 4:
        raise OSError(f'hci{index}: Set {name} refused, status 0x{status:02x}')
    return struct.unpack_from('<I', settings)[0]


def set_secure_connections(index, on):
    '''Secure Connections of controller `index` on or off; returns whether it is on now.'''
    settings = set_setting(index, MGMT_OP_SET_SECURE_CONN, bytes([1 if on else 0]), 'Secure Connections')
    return bool(settings & MGMT_SETTING_SECURE_CONN)


def set_connectable(index, on):
    '''Connectable of controller `index` on or off (off takes Discoverable with it); returns the
    controller's current settings.'''
    return set_setting(index, MGMT_OP_SET_CONNECTABLE, bytes([1 if on else 0]), 'Connectable')


def set_discoverable(index, on, timeout_s=0):
    '''Discoverable of controller `index` on or off, Connectable left as it is; returns the
    controller's current settings.'''
    return set_setting(index, MGMT_OP_SET_DISCOVERABLE, struct.pack('<BH', 1 if on else 0, timeout_s), 'Discoverable')
