#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''The bed boots from a checkout in a folder that the guest covers with tmpfs (/tmp here; root's
home and /var/tmp are covered the same way): a copy of bed/ and the launcher's helpers in a
temporary folder under /tmp starts the guest, and the unit answers Ready on the guest's bus.

  bed_anywhere.py SOURCE_DIR
'''

import os
import shutil
import subprocess
import sys
import tempfile

# Runs on the host with the guest's bus address: the unit is up and advertising.
UNIT_READY = '''
import os, sys, dbus
bus = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
unit = bus.get_object('org.veldrix.Bed', '/unit', introspect=False)
ready = bool(unit.Ready(dbus_interface='org.veldrix.Bed.Unit', timeout=10))
print('unit ready:', ready, 'at', unit.Address(dbus_interface='org.veldrix.Bed.Unit'))
sys.exit(0 if ready else 3)
'''


def main():
    source = sys.argv[1]
    checkout = tempfile.mkdtemp(prefix='bed-anywhere-', dir='/tmp')
    try:
        shutil.copytree(os.path.join(source, 'bed'), os.path.join(checkout, 'bed'))
        os.mkdir(os.path.join(checkout, 'sim'))
        shutil.copy(os.path.join(source, 'sim', 'child_process.py'), os.path.join(checkout, 'sim'))
        result = subprocess.run(['/usr/bin/python3', os.path.join(checkout, 'bed', 'launch.py'), '--',
                                 '/usr/bin/python3', '-c', UNIT_READY],
                                stdin=subprocess.DEVNULL, check=False)
        print(f'launcher from {checkout} exited with {result.returncode}')
        return result.returncode
    finally:
        shutil.rmtree(checkout, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
