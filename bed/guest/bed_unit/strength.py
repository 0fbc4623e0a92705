# SPDX-License-Identifier: MIT
'''The strength a scanner hears a controller's advertising at. The bed's btvirt (built with
bed/btvirt-strength.patch) reads it at each advertising report from a file named after the
advertising controller's address in STRENGTH_DIR, holding the strength in dBm; where there is no
file it reports 127, HCI's "not available", as Debian's btvirt always does.'''

import os

STRENGTH_DIR = os.environ.get('BTVIRT_RSSI_DIR', '/run/bed-strength')
# The unit's strength after boot and after Reset: heard well, above the tool's -70 dBm.
UNIT_STRENGTH = -58
NOT_AVAILABLE = 127


def set_strength(address, dbm):
    '''The controller with this address ("00:AA:01:03:00:00") heard at dbm from now on; 127:
    "not available". Written whole at once, so that btvirt never reads half a number.'''
    path = os.path.join(STRENGTH_DIR, str(address).upper())
    if int(dbm) == NOT_AVAILABLE:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
        return
    os.makedirs(STRENGTH_DIR, exist_ok=True)
    with open(path + '.new', 'w', encoding='ascii') as f:
        f.write(f'{int(dbm)}\n')
    os.replace(path + '.new', path)
