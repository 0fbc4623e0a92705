#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The installed program, used as a person uses it, against the simulated BlueZ.

Starts the program the way the desktop's menu does (the Exec command of the installed desktop
entry, which must be /usr/bin/veldrix-bt-config) or, given one, that EXECUTABLE; then, on the
real window, with real pointer clicks and key presses (XTest) placed and read through the
accessibility tree (AT-SPI) that screen readers use:

  1. waits for the ready line in the activity log;
  2. presses Refresh Nearby Devices and waits for the scan's end and the unit's row;
  3. selects the unit "AU-1 Living Room", types a name, a maximum volume and a PIN into the
     Bluetooth Info Update pane and presses Send Name, Pairing and Restart;
  4. once the button is back, checks the log (every line of the scan and of the delivery, the PIN
     masked and nowhere in it), the bytes the simulated unit received (the five commands, in
     order, on its command characteristic), that the program released the unit and rang the
     terminal bell;
  5. closes the window as a window manager does and expects the process to end with status 0,
     with nothing on standard error about aborts or crashes.

With --wayland the program runs as a native Wayland client (Qt's wayland platform) on the
compositor that WAYLAND_DISPLAY names (debian/tests/weston_session.py), and the same steps are
done through the accessibility tree alone, as assistive tools do on Wayland, where no client may
move another's pointer or type into its window: a button's press action, the device list's row
selection, a field's text set whole. A compositor has no request by which another client could
close the window (only the user, on its title bar), so there the program is ended by SIGTERM after
the checks, and its exit status is not one of them.

usage: update_sequence.py [--wayland] [EXECUTABLE]
Runs inside sim/launch.py --scenario demo (the simulated BlueZ on a private system bus), under an
X display (xvfb-run) or a Wayland compositor, and a D-Bus session bus (dbus-run-session) for the
accessibility bus; see debian/tests/update-sequence and update-sequence-wayland. Prints
"N passed, M failed" and exits 1 on any failure.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import dbus
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
from Xlib import X, XK, display, protocol  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

NAME = "veldrix-bt-config"
INSTALLED = "/usr/bin/" + NAME
DESKTOP_ENTRY = "/usr/share/applications/" + NAME + ".desktop"
TITLE = "VELDRIX Bluetooth Config Tool"
UNIT = "C0:FF:EE:00:00:01"  # "AU-1 Living Room", -45 dBm, in the simulator's demo scenario
HEARD = 3  # the demo scenario's units at -70 dBm or stronger
COMMAND_UUID = "0000ae01-0000-1000-8000-00805f9b34fb"
REPLY_UUID = "0000ae02-0000-1000-8000-00805f9b34fb"
# What is typed into the pane, and what the unit must receive for it, in this order.
BT_NAME, MAX_VOLUME, PIN = "Hall 7", "15", "4821"
COMMANDS = ["BTNAME&" + BT_NAME, "SETMAXVOL&" + MAX_VOLUME, "BTPIN0&", "BTPIN&" + PIN, "BTRESAT&"]
ANSWERS = ["BTNAME OK", "SETMAXVOL OK", "BTPIN0 OK", "BTPIN OK", "BTRESAT OK"]
# Upper bounds of the waits, far above what each step takes on a busy machine (a scan lasts 4 s, a
# delivery of five commands about 8 s): they only keep a broken run from hanging.
LIMIT = 90.0
STAMP = re.compile(r"^\[\d\d:\d\d:\d\d\] ")


class Failure(Exception):
    pass


def wait_for(what, probe, limit=LIMIT):
    """Returns probe()'s first true value, asking again until it has one. A call into the window
    that fails (an object that went away as the window changed) counts as no value yet."""
    deadline = time.monotonic() + limit
    while True:
        try:
            value = probe()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------------
# The program

def menu_command():
    """The installed desktop entry's Exec command, checked to start the installed program."""
    with open(DESKTOP_ENTRY, encoding="utf-8") as entry:
        lines = entry.read().splitlines()
    execs = [line[len("Exec="):] for line in lines if line.startswith("Exec=")]
    if len(execs) != 1:
        raise Failure(f"{DESKTOP_ENTRY} has {len(execs)} Exec lines")
    argv = shlex.split(execs[0])
    if any(arg.startswith("%") for arg in argv):
        raise Failure(f"Exec={execs[0]} takes field codes the menu would fill in")
    found = shutil.which(argv[0])
    if found is None or os.path.realpath(found) != INSTALLED:
        raise Failure(f"the menu's command {argv[0]!r} runs {found}, not {INSTALLED}")
    print(f"ok:   the menu's command Exec={execs[0]} runs {INSTALLED}")
    return [found] + argv[1:]


def accessibility_bus():
    """Waits until the accessibility bus is up, with its registry on it. The session bus starts
    the bus (at-spi-bus-launcher) when it is first asked for its address, and the bus starts the
    registry (at-spi2-registryd) when it is first asked for it; a program that asks while that is
    under way gets no bus (Qt then leaves its window off it for good), so both are up first."""
    session = dbus.SessionBus()
    launcher = dbus.Interface(session.get_object("org.a11y.Bus", "/org/a11y/bus"), "org.a11y.Bus")

    def address():
        try:
            return str(launcher.GetAddress(timeout=5))
        except dbus.exceptions.DBusException:
            return None

    bus = dbus.bus.BusConnection(wait_for("the accessibility bus's address", address))

    def registry():
        try:
            bus.activate_name_owner("org.a11y.atspi.Registry")
            return bus.name_has_owner("org.a11y.atspi.Registry")
        except dbus.exceptions.DBusException:
            return False

    wait_for("the accessibility registry on its bus", registry)
    print("ok:   the accessibility bus and its registry are up")


def start(argv, stdout, stderr, wayland):
    env = dict(os.environ,
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",  # talk to the accessibility bus
               QT_QPA_PLATFORM="wayland" if wayland else "xcb", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("QT_QPA_PLATFORMTHEME", None)
    if wayland:
        # The compositor's socket, by its full path, and no X display to fall back on.
        env.pop("DISPLAY", None)
        if not os.path.isabs(env.get("WAYLAND_DISPLAY", "")):
            raise Failure("--wayland needs WAYLAND_DISPLAY set to the compositor's socket by its full path")
    else:
        env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="runtime-")
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)


# ---------------------------------------------------------------------------------------------
# The window through AT-SPI

def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def descendants(node):
    out = []
    stack = [node]
    while stack:
        current = stack.pop()
        out.append(current)
        for i in range(current.get_child_count()):
            child = current.get_child_at_index(i)
            if child is not None:
                stack.append(child)
    return out


def find(app, role, name):
    """The one object of the window with that role (an Atspi.Role) and accessible name. The role
    is compared as the number the program sends, not by its name: AT-SPI 2.56 (Debian 13) names
    PUSH_BUTTON "button" where 2.46 (Debian 12) names it "push button"."""
    app.clear_cache()
    found = [n for n in descendants(app) if n.get_role() == role and n.get_name() == name]
    if len(found) != 1:
        raise Failure(f"{len(found)} objects of role {role.value_nick} named {name!r} in the window, not one")
    return found[0]


def text_of(node):
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def has_state(node, state):
    return node.get_state_set().contains(state)


class Window:
    def __init__(self, app):
        self.app = app
        self.refresh = find(app, Atspi.Role.PUSH_BUTTON, "Refresh Nearby Devices")
        self.devices = find(app, Atspi.Role.TREE, "Device List (RSSI >= -70dB)")
        self.bt_name = find(app, Atspi.Role.TEXT, "Bluetooth Name")
        self.max_volume = find(app, Atspi.Role.TEXT, "Max Volume (8-30)")
        self.use_pin = find(app, Atspi.Role.CHECK_BOX, "Use 4-digit PIN")
        self.pin = find(app, Atspi.Role.TEXT, "Use 4-digit PIN")
        self.apply = find(app, Atspi.Role.PUSH_BUTTON, "Send Name, Pairing and Restart")
        # The activity log is the one text of the window without a name.
        self.log = find(app, Atspi.Role.TEXT, "")

    def lines(self):
        return [STAMP.sub("", line) for line in text_of(self.log).splitlines()]

    def cell(self, text):
        self.app.clear_cache()
        cells = [n for n in descendants(self.devices) if n.get_name() == text and n != self.devices]
        return cells[0] if len(cells) == 1 else None


def window_of(app):
    """The window's widgets, once they are all there."""
    try:
        return Window(app)
    except Failure:
        return None


# ---------------------------------------------------------------------------------------------
# The pointer and the keyboard through XTest

class Hands:
    def __init__(self):
        self.dpy = display.Display()

    def click(self, node):
        extents = node.get_extents(Atspi.CoordType.SCREEN)
        if extents.width <= 0 or extents.height <= 0:
            raise Failure(f"{node.get_role_name()} {node.get_name()!r} is not on the screen")
        x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
        xtest.fake_input(self.dpy, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.dpy, X.ButtonPress, 1)
        xtest.fake_input(self.dpy, X.ButtonRelease, 1)
        self.dpy.sync()

    def key(self, keysym, shift=False, control=False):
        modifiers = []
        if shift:
            modifiers.append(self.dpy.keysym_to_keycode(XK.XK_Shift_L))
        if control:
            modifiers.append(self.dpy.keysym_to_keycode(XK.XK_Control_L))
        code = self.dpy.keysym_to_keycode(keysym)
        if code == 0:
            raise Failure(f"no key for keysym {keysym:#x}")
        for m in modifiers:
            xtest.fake_input(self.dpy, X.KeyPress, m)
        xtest.fake_input(self.dpy, X.KeyPress, code)
        xtest.fake_input(self.dpy, X.KeyRelease, code)
        for m in reversed(modifiers):
            xtest.fake_input(self.dpy, X.KeyRelease, m)
        self.dpy.sync()

    def type_into(self, field, text):
        """Clicks into the field, selects what it holds and types text over it."""
        self.click(field)
        wait_for(f"the focus in {field.get_name()!r}", lambda: has_state(field, Atspi.StateType.FOCUSED))
        self.key(XK.XK_a, control=True)
        for char in text:
            keysym = XK.XK_space if char == " " else XK.string_to_keysym(char)
            self.key(keysym, shift=char.isupper())
        wait_for(f"{text!r} in {field.get_name()!r}", lambda: text_of(field) == text)

    def close(self, title):
        """Sends WM_DELETE_WINDOW to the top-level window titled title, as a window manager does.
        Returns True: the program is asked to end as a user ends it."""
        stack = [self.dpy.screen().root]
        net_wm_name = self.dpy.intern_atom("_NET_WM_NAME")
        while stack:
            window = stack.pop()
            name = window.get_full_property(net_wm_name, 0)
            if name is not None and name.value.decode("utf-8", "replace") == title:
                protocols = self.dpy.intern_atom("WM_PROTOCOLS")
                delete = self.dpy.intern_atom("WM_DELETE_WINDOW")
                event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                                     data=(32, [delete, X.CurrentTime, 0, 0, 0]))
                window.send_event(event, event_mask=X.NoEventMask)
                self.dpy.sync()
                return True
            stack.extend(window.query_tree().children)
        raise Failure(f"no window titled {title!r}")


# ---------------------------------------------------------------------------------------------
# The same steps through the accessibility tree alone (Wayland)

def action_index(node, name):
    """The index of the node's action by its own name (not its translation). GObject marks AT-SPI's
    one call for that name as deprecated."""
    for i in range(Atspi.Action.get_n_actions(node)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            own_name = Atspi.Action.get_action_name(node, i)
        if own_name.lower() == name:
            return i
    raise Failure(f"{node.get_role_name()} {node.get_name()!r} has no {name!r} action")


class AccessibleHands:
    def click(self, node):
        """A button pressed by its press action; a cell of the device list selects its row."""
        if node.get_role() == Atspi.Role.PUSH_BUTTON:
            Atspi.Action.do_action(node, action_index(node, "press"))
            return
        table = node.get_parent()
        row = Atspi.Table.get_row_at_index(table, node.get_index_in_parent())
        if row < 0 or not Atspi.Table.add_row_selection(table, row):
            raise Failure(f"could not select the row of {node.get_name()!r}")

    def type_into(self, field, text):
        """Sets the field's text whole, as an on-screen keyboard or a dictation tool does."""
        if not Atspi.EditableText.set_text_contents(field, text):
            raise Failure(f"{field.get_name()!r} does not take a text")
        wait_for(f"{text!r} in {field.get_name()!r}", lambda: text_of(field) == text)

    def close(self, title):
        """No client may close another's window on Wayland. Returns False."""
        return False


# ---------------------------------------------------------------------------------------------
# The checks

def check_log(lines):
    """Every line of the scan and the delivery, in order; replies may come between later sends."""
    problems = []
    scan = ["Ready. Please refresh device list first.", "Scanning nearby devices...",
            f"Scan complete, found {HEARD} matching devices."]
    opening = [f"Connecting to: {UNIT}...", "Connected, preparing to send commands...",
               f"Characteristic: {REPLY_UUID} (notify)", "Listening for device replies..."]
    done = "Command(s) completed, disconnecting."
    sent = ["Sent: " + (c if not c.startswith("BTPIN&") else "BTPIN&****") for c in COMMANDS]
    replies = [f"Reply: {REPLY_UUID}: {a}" for a in ANSWERS]
    head = scan + opening
    if lines[:len(head)] != head:
        problems.append(f"the log begins {lines[:len(head)]}, not {head}")
    if not lines or lines[-1] != done:
        problems.append(f"the log ends {lines[-1:]}, not [{done!r}]")
    exchange = lines[len(head):-1]
    if [line for line in exchange if line.startswith("Sent: ")] != sent:
        problems.append(f"the commands sent were logged as {[l for l in exchange if l.startswith('Sent: ')]}")
    if [line for line in exchange if line.startswith("Reply: ")] != replies:
        problems.append(f"the replies were logged as {[l for l in exchange if l.startswith('Reply: ')]}")
    if len(exchange) != len(sent) + len(replies):
        problems.append(f"the exchange has other lines: {exchange}")
    elif not problems:
        for i, reply in enumerate(replies):
            if exchange.index(reply) < exchange.index(sent[i]):
                problems.append(f"{reply!r} is logged before {sent[i]!r}")
    if any(PIN in line for line in lines):
        problems.append("the PIN appears in the log")
    return problems


def check_unit(bus):
    """The bytes the simulated unit received, from the simulator's call log."""
    mock = dbus.Interface(bus.get_object("org.bluez", "/"), "org.bluez.Mock")
    command_path = str(mock.CharacteristicPath(UNIT, COMMAND_UUID))
    device_path = "/org/bluez/hci0/dev_" + UNIT.replace(":", "_")
    calls = [(str(path), str(method), args) for _, path, _, method, args in mock.GetCallLog()]
    problems = []
    writes = [(path, bytes(args[0])) for path, method, args in calls if method == "WriteValue"]
    if [path for path, _ in writes] != [command_path] * len(writes):
        problems.append(f"written to {sorted(set(p for p, _ in writes))}, not only {command_path}")
    received = [data for _, data in writes]
    expected = [c.encode() for c in COMMANDS]
    if received != expected:
        problems.append(f"the unit received {received}, not {expected}")
    last_write = max((i for i, c in enumerate(calls) if c[1] == "WriteValue"), default=-1)
    if not any(path == device_path and method == "Disconnect" for path, method, _ in calls[last_write + 1:]):
        problems.append("the program did not disconnect from the unit after the last write")
    return problems, received


def main():
    args = sys.argv[1:]
    wayland = "--wayland" in args
    args = [a for a in args if a != "--wayland"]
    argv = [os.path.abspath(args[0])] if args else menu_command()
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    failures = []
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        try:
            accessibility_bus()
        except Failure as failure:
            print(f"FAIL: {failure}\n0 passed, 1 failed")
            return 1
        try:
            proc = start(argv, out, err, wayland)
        except Failure as failure:
            print(f"FAIL: {failure}\n0 passed, 1 failed")
            return 1
        try:
            app = wait_for("the program on the accessibility bus", lambda: application(proc.pid))
            window = wait_for("the window's widgets", lambda: window_of(app))
            wait_for("the ready line", lambda: window.lines()[:1] == ["Ready. Please refresh device list first."])
            print(f"ok:   {argv[0]} shows its window and the ready line"
                  + (" (a native Wayland client)" if wayland else ""))
            hands = AccessibleHands() if wayland else Hands()

            hands.click(window.refresh)
            # The list is filled once, before the scan's last line.
            wait_for("the scan's end", lambda: any(l.startswith("Scan complete") for l in window.lines()))
            row = wait_for(f"the row of {UNIT}", lambda: window.cell(UNIT))
            hands.click(row)
            wait_for(f"{UNIT} selected", lambda: has_state(window.cell(UNIT) or row, Atspi.StateType.SELECTED))
            print(f"ok:   refreshed, {UNIT} listed and selected")

            if not has_state(window.use_pin, Atspi.StateType.CHECKED):
                raise Failure("'Use 4-digit PIN' is not ticked at start")
            hands.type_into(window.bt_name, BT_NAME)
            hands.type_into(window.max_volume, MAX_VOLUME)
            hands.type_into(window.pin, PIN)
            hands.click(window.apply)
            wait_for("the delivery to start", lambda: not has_state(window.apply, Atspi.StateType.ENABLED))
            wait_for("the delivery's end", lambda: has_state(window.apply, Atspi.StateType.ENABLED))
            print(f"ok:   typed {BT_NAME!r}, {MAX_VOLUME}, the PIN, and sent them")

            lines = window.lines()
            print("the log:\n  " + "\n  ".join(text_of(window.log).splitlines()))
            problems = check_log(lines)
            failures += ["log: " + p for p in problems]
            if not problems:
                print("ok:   the log: the scan, the connection, each command sent (the PIN masked) and answered, the end")
            problems, received = check_unit(bus)
            failures += ["unit: " + p for p in problems]
            if not problems:
                print(f"ok:   the unit received {received} on {COMMAND_UUID}, then was released")

            if hands.close(TITLE):
                try:
                    code = proc.wait(timeout=LIMIT)
                except subprocess.TimeoutExpired:
                    raise Failure("the program did not end after its window was closed")
                if code != 0:
                    failures.append(f"exit status {code} after the window was closed")
                else:
                    print("ok:   the window closed and the program ended with status 0")
            else:
                if proc.poll() is not None:
                    failures.append(f"the program ended by itself, with status {proc.returncode}")
                proc.terminate()
                proc.wait(timeout=LIMIT)
                print("note: the window is not closed here (a Wayland compositor closes it only for the user); "
                      "the program was ended by SIGTERM")
        except Failure as failure:
            failures.append(str(failure))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        out.seek(0)
        bell = out.read()
        if bell != b"\a\n":
            failures.append(f"standard output is {bell!r}, not the one bell of the one delivery")
        else:
            print("ok:   the delivery rang the terminal bell once")
        err.seek(0)
        stderr = err.read().decode("utf-8", "replace")
        crashes = [line for line in stderr.splitlines()
                   if any(w in line for w in ("QThread", "Aborted", "abort", "Segmentation", "terminate"))]
        if crashes:
            failures.append("standard error: " + " | ".join(crashes))
        if failures:
            print("the program's standard error:\n" + stderr, file=sys.stderr)

    for failure in failures:
        print("FAIL: " + failure)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
