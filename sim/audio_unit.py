# SPDX-License-Identifier: MIT
# -*- coding: utf-8 -*-
'''Simulated BlueZ with VELDRIX AU-1 audio units in range: the dbusmock template.

It plays bluetoothd's D-Bus API as the program uses it (Adapter1 discovery sessions, Device1
connections, GATT objects with ReadValue/WriteValue/StartNotify/StopNotify and Value changes,
org.bluez.Error.* failures) and the audio units themselves: their GATT profile, their answers to
text commands, and fault knobs for every step. The simulator is the package bluez_sim next to
this file; this module only hands it to dbusmock.

Load with:  /usr/bin/python3 -m dbusmock --system --template sim/audio_unit.py
Control it through the org.bluez.Mock methods on '/' (see sim/README.md).
'''

import os
import sys

# dbusmock loads a template from its path, not as part of a package: make bluez_sim importable.
_SIM_DIR = os.path.dirname(os.path.abspath(__file__))
if _SIM_DIR not in sys.path:
    sys.path.insert(0, _SIM_DIR)

# dbusmock puts every D-Bus method of this module on the main object: the control interface.
# pylint: disable=wrong-import-position
from bluez_sim.control import (  # noqa: E402
    AddAdapter, AddGattCharacteristic, AddGattService, AddLeDevice, AddLeDevices,
    CharacteristicPath, ClearCallLog, ClearFaults, EmitNotification, GetCallLog, LoadScenario,
    MakeDeviceKnown, NotificationsSent, RemoveAdapter, RemoveLeDevice, RemoveLeDevices,
    SetAdapterBlocked, SetAdapterPowered, SetDiscoveryFault, SetFault, SetPowerFault,
    SetPowerStateShown, SetRenameWay, SetTemporaryTimeout, SetDeviceName, StartStrengthFlood,
    StopStrengthFlood, load)

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

__all__ = [
    'BUS_NAME', 'MAIN_OBJ', 'SYSTEM_BUS', 'IS_OBJECT_MANAGER', 'load',
    'AddAdapter', 'AddGattCharacteristic', 'AddGattService', 'AddLeDevice', 'AddLeDevices',
    'CharacteristicPath', 'ClearCallLog', 'ClearFaults', 'EmitNotification', 'GetCallLog',
    'LoadScenario', 'MakeDeviceKnown', 'NotificationsSent', 'RemoveAdapter', 'RemoveLeDevice',
    'RemoveLeDevices', 'SetAdapterBlocked', 'SetAdapterPowered', 'SetDiscoveryFault', 'SetFault',
    'SetPowerFault', 'SetPowerStateShown', 'SetRenameWay', 'SetTemporaryTimeout', 'SetDeviceName',
    'StartStrengthFlood', 'StopStrengthFlood',
]
