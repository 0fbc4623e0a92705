#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The real executable started with standard input, output and error closed (`veldrix-bt-config
<&- >&- 2>&-`) must hold /dev/null on descriptors 0, 1 and 2, so that nothing it opens later (the
X or D-Bus connection, a font) takes them and gets the bell's bytes.

usage: closed_streams.py EXECUTABLE   (run under sim/launch.py, with QT_QPA_PLATFORM=offscreen)
'''
import os
import subprocess
import sys
import time


def close_standard_streams():
    for fd in (0, 1, 2):
        os.close(fd)


def targets(pid):
    out = {}
    for fd in (0, 1, 2):
        try:
            out[fd] = os.readlink(f'/proc/{pid}/fd/{fd}')
        except OSError:
            out[fd] = None
    return out


def main():
    env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
    proc = subprocess.Popen([sys.argv[1]], env=env, preexec_fn=close_standard_streams)
    try:
        # Until the program has opened its files (fonts, the event loop's descriptors, the bus)
        # and settled: by then a closed descriptor would have been taken.
        deadline = time.monotonic() + 15
        seen = {}
        while time.monotonic() < deadline and proc.poll() is None:
            seen = targets(proc.pid)
            opened = len(os.listdir(f'/proc/{proc.pid}/fd'))
            if opened > 6 and all(t == '/dev/null' for t in seen.values()):
                break
            time.sleep(0.1)
        if proc.poll() is not None:
            print(f'FAIL: the program ended with code {proc.returncode}')
            return 1
        wrong = {fd: t for fd, t in seen.items() if t != '/dev/null'}
        if wrong:
            print(f'FAIL: standard descriptors not on /dev/null: {wrong}')
            return 1
        print('descriptors 0, 1 and 2 are /dev/null')
        return 0
    finally:
        proc.kill()
        proc.wait()


if __name__ == '__main__':
    sys.exit(main())
