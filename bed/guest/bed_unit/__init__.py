# SPDX-License-Identifier: MIT
'''The audio unit inside the bed's guest, played through BlueZ itself; guest/unit.py starts it.

The modules, by concern:

  names          D-Bus names, the unit's paths and UUIDs, its first name, its errors
  mgmt           the kernel's management interface, for Secure Connections, Connectable and
                 Discoverable of the unit's controller
  user_channel   a controller's HCI user channel, which takes it from bluetoothd
  calls          the unit's log, asynchronous calls, answers to control calls, bluetoothd look-ups
  gatt           the GATT application: the unit's service and a Device Information service
  strength       the strength a scanner hears a controller at (read by the bed's btvirt)
  advertisement  the LE advertisement, carrying the unit's name
  advertiser     its registrations with bluetoothd, one at a time, and a refresh without a gap
  agent          the pairing agent and its registration
  sound          the stand-in audio profile
  host           the tool's side: every controller but the unit's
  others         other advertisers beside the unit, on controllers bluetoothd does not hold
  bluetoothd     bluetoothd's lifecycle: start, restart, watch, the unit's set-up on its
                 controller, and what the unit registers
  behaviour      the unit itself: its settings, what it received, its answers to commands
  pairing        the tool's computer pairing with the unit over BR/EDR
  reset          the unit back to its state after boot, and what that repaired
  control        org.veldrix.Bed.Unit at /unit, the interface the host steers the unit with

They import one way: names, mgmt, strength, user_channel; calls; gatt, advertisement, agent, sound, host, others; advertiser; bluetoothd;
behaviour; pairing, reset; control. What a part needs of the unit's state (its settings, its
bluetoothd) it is handed as an object.
'''
