# SPDX-License-Identifier: MIT
'''The simulated bluetoothd and the VELDRIX AU-1 audio units in its range.

sim/audio_unit.py is the dbusmock template that loads this package. The modules, by concern:

  names       D-Bus names: bus, interfaces, errors, 16-bit UUIDs
  calls       method calls: pending calls, the one call log, objects that take calls
  simulator   the Simulator: everything the simulated bluetoothd knows, made by load()
  adapter     Adapter1: power, discovery sessions and filters, what a discovery hears
  device      Device1: the units' radio side (export, connect, disconnect, link drops)
  gatt        the GATT database of a unit and its objects (ReadValue, WriteValue, notify)
  unit        the unit itself: its profiles, its answers to text commands, its floods, the
              links it drops
  faults      the fault knobs of SetFault and what each one says
  control     org.bluez.Mock on '/', the scenarios, load() and Reset

They import one way: names; calls, faults; gatt; device; adapter, unit; simulator; control. What a
part tells one above it (a write reaching the unit, a unit advertising again) goes through the
Simulator.
'''
