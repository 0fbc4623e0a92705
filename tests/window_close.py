#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Closing the window ends the process at once, cleanly, even while a task waits on the worker.

Starts the real executable on a virtual X display against the simulated BlueZ, presses Refresh
(a 4-second scan is then waiting on the worker thread), closes the window the way a window manager
does (WM_DELETE_WINDOW), and expects the process to end with status 0 before its scan ended (the
simulator saw StartDiscovery but never StopDiscovery), with nothing on standard error about threads,
aborts or crashes.
"""
import os
import subprocess
import sys
import time

import dbus

from Xlib import X, Xatom, display, protocol
from Xlib.ext import xtest

TITLE = "VELDRIX Bluetooth Config Tool"


def find_window(dpy, title, proc, seen, limit=20.0):
    """The window titled `title`, or None once `limit` has passed or the process ended; the other
    titles met on the way are added to `seen`."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        stack = [dpy.screen().root]
        while stack:
            window = stack.pop()
            try:
                name = window.get_full_property(dpy.intern_atom("_NET_WM_NAME"), 0)
                if name is not None and name.value.decode("utf-8", "replace") == title:
                    return window
                if name is not None:
                    seen.add(name.value.decode("utf-8", "replace"))
                stack.extend(window.query_tree().children)
            except Exception:  # windows come and go while we walk the tree
                continue
        time.sleep(0.1)
    return None


def why_no_window(proc, seen):
    """What is known when the window did not appear: whether the process still runs, and what it
    said, and which other windows the display held."""
    if proc.poll() is None:
        proc.kill()
        state = "the process was still running"
    else:
        state = f"the process had ended with status {proc.returncode}"
    stderr = proc.stderr.read().decode("utf-8", "replace").strip()
    return (f"{state} on display {os.environ.get('DISPLAY')}; other windows: {sorted(seen) or 'none'}; "
            f"stderr: {stderr[-2000:] or 'nothing'}")


def click(dpy, window, x, y):
    geometry = window.get_geometry()
    origin = window.translate_coords(dpy.screen().root, 0, 0)
    del geometry
    xtest.fake_input(dpy, X.MotionNotify, x=-origin.x + x, y=-origin.y + y)
    xtest.fake_input(dpy, X.ButtonPress, 1)
    xtest.fake_input(dpy, X.ButtonRelease, 1)
    dpy.sync()


def called(bus):
    """The methods the simulated BlueZ was called with, in order."""
    calls = bus.get_object("org.bluez", "/").GetCallLog(dbus_interface="org.bluez.Mock")
    return [str(call[3]) for call in calls]


def main():
    executable = sys.argv[1]
    proc = subprocess.Popen([executable], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    dpy = display.Display()
    seen = set()
    window = find_window(dpy, TITLE, proc, seen)
    if window is None:
        print("FAIL: the window did not appear: " + why_no_window(proc, seen))
        return 1
    # The Refresh button spans the device list frame just under the list. The window may not take
    # a click yet on a busy machine: until the scan is under way (its StartDiscovery in the
    # simulator's call log), click again now and then.
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    deadline = time.monotonic() + 30
    clicked = 0.0
    while "StartDiscovery" not in called(bus) and time.monotonic() < deadline:
        if time.monotonic() - clicked > 2.0:
            click(dpy, window, 450, 230)
            clicked = time.monotonic()
        time.sleep(0.05)

    started = time.monotonic()
    wm_protocols = dpy.intern_atom("WM_PROTOCOLS")
    wm_delete = dpy.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    dpy.sync()
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        print("FAIL: the process did not end after the window was closed")
        return 1
    elapsed = time.monotonic() - started
    methods = called(bus)
    stderr = proc.stderr.read().decode("utf-8", "replace")
    problems = [line for line in stderr.splitlines()
                if any(word in line for word in ("QThread", "Aborted", "abort", "Segmentation", "terminate"))]
    failures = []
    if code != 0:
        failures.append(f"exit status {code}")
    if problems:
        failures.append("stderr: " + " | ".join(problems))
    if "StartDiscovery" not in methods:
        failures.append("no scan was running when the window closed")
    elif "StopDiscovery" in methods:
        failures.append("the process waited for the scan to end instead of ending at once")
    if failures:
        print("FAIL: " + "; ".join(failures))
        print("0 passed, 1 failed")
        return 1
    print(f"closed while a scan was waiting; the process ended in {elapsed:.2f} s with status 0")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
