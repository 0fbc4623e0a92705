# SPDX-License-Identifier: MIT
'''A controller's HCI user channel: bound, it takes the controller from the kernel's Bluetooth
stack (and so from bluetoothd) for whoever holds the socket.'''

import ctypes
import socket

AF_BLUETOOTH = 31
BTPROTO_HCI = 1
HCI_CHANNEL_USER = 1


class SockaddrHci(ctypes.Structure):
    _fields_ = [('family', ctypes.c_ushort), ('dev', ctypes.c_ushort), ('channel', ctypes.c_ushort)]


_libc = ctypes.CDLL(None, use_errno=True)


def bind_user_channel(index):
    '''The socket bound to controller `index`'s user channel, or (None, the errno that refused it).'''
    sock = socket.socket(AF_BLUETOOTH, socket.SOCK_RAW, BTPROTO_HCI)
    address = SockaddrHci(AF_BLUETOOTH, index, HCI_CHANNEL_USER)
    if _libc.bind(sock.fileno(), ctypes.byref(address), ctypes.sizeof(address)) == 0:
        return sock, 0
    error = ctypes.get_errno()
    sock.close()
    return None, error
