# SPDX-License-Identifier: MIT
'''The audio unit inside the bed's guest, played through BlueZ itself; guest/unit.py starts it.

The modules, by concern:

  names          D-Bus names, the unit's paths and UUIDs, its first name, its errors
  calls          the unit's log, asynchronous calls, answers to control calls, bluetoothd look-ups
  gatt           the GATT application: the unit's service and a Device Information service
  advertisement  the LE advertisement, carrying the unit's name
  agent          the pairing agent and its registration
  sound          the stand-in audio profile

They import one way: names; calls; gatt, advertisement, agent, sound.
'''
