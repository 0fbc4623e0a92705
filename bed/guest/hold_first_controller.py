#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Keeps btvirt's first controller out of bluetoothd's hands.

btvirt's first controller misses its reset at boot most of the time (the kernel logs "hci0: Opcode
0x0c03 failed: -110" and never offers it to bluetoothd), but not always: on a busy machine it may
come up, bluetoothd then holds three controllers, the tool takes the first, and the bed is not the
one its tests expect. So this waits for the first controller's set-up to end either way: failed,
it is out of the way already; working, it is bound to a user channel, which takes it from
bluetoothd, and a child process holds that channel for the guest's whole life.

Says which on standard output (the guest's console).
"""
import errno
import os
import re
import signal
import sys
import time

from bed_unit.user_channel import bind_user_channel

INDEX = 0
# The kernel gives a controller's set-up 10 s per command; this leaves room on a busy machine.
LIMIT_S = 40


def setup_failed(kmsg):
    """Whether the kernel has logged a failed command of the first controller's set-up."""
    pattern = re.compile(rb'hci%d: Opcode 0x[0-9a-f]+ failed' % INDEX)
    while True:
        try:
            record = os.read(kmsg, 8192)
        except BlockingIOError:
            return False
        except OSError as e:
            if e.errno == errno.EPIPE:  # records overwritten meanwhile: read on
                continue
            raise
        if pattern.search(record):
            return True


def say(text):
    print(f'bed: {text}', flush=True)


def main():
    kmsg = os.open('/dev/kmsg', os.O_RDONLY | os.O_NONBLOCK)
    started = time.monotonic()
    failed = False
    while time.monotonic() - started < LIMIT_S:
        failed = failed or setup_failed(kmsg)
        sock, error = bind_user_channel(INDEX)
        if sock is not None:
            say(f'hci{INDEX} came up: held on a user channel, away from bluetoothd')
            if os.fork() == 0:
                while True:
                    signal.pause()  # holds the channel until the guest powers off
            return 0
        # Busy while its set-up runs, and for good once that set-up failed.
        if failed:
            say(f'hci{INDEX} failed its set-up: out of bluetoothd\'s way')
            return 0
        if error not in (errno.EBUSY, errno.ENODEV):
            say(f'hci{INDEX}: user channel refused: {os.strerror(error)}')
            return 1
        time.sleep(0.1)
    say(f'hci{INDEX}: neither failed nor free after {LIMIT_S} s')
    return 1


if __name__ == '__main__':
    sys.exit(main())
