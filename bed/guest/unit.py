#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The audio unit inside the bed's guest, played through BlueZ itself.

It runs bluetoothd (so it can restart it with other settings), powers the controllers on, and on
the highest-numbered controller registers a GATT application (the unit's service with its command
and reply characteristics, and a Device Information service) and an LE advertisement carrying the
unit's name. The host steers it over the guest's system bus: see bed/README.md for the interface
org.veldrix.Bed.Unit at /unit on the name org.veldrix.Bed. The parts live in bed_unit/ beside
this file.
'''

import argparse
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

from bed_unit import others
from bed_unit.behaviour import Unit
from bed_unit.control import Control
from bed_unit.names import CONTROL_NAME


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--share', required=True)
    parser.add_argument('--debug', action='store_true', help="bluetoothd logs in debug")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    name = dbus.service.BusName(CONTROL_NAME, bus)  # noqa: F841  (kept for the life of the unit)
    unit = Unit(bus, args.share, args.debug)
    control = Control(bus, unit)  # noqa: F841  (exported at /unit for the life of the unit)
    unit.others.hold()   # before bluetoothd, which would take their controllers
    GLib.timeout_add(others.REFRESH_MS, unit.others.refresh_periodically)
    unit.bluetoothd.run()
    loop = GLib.MainLoop()

    def stop(*_):
        unit.bluetoothd.stop()
        loop.quit()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    loop.run()
    del control, name
    return 0


if __name__ == '__main__':
    sys.exit(main())
