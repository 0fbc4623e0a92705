#!/bin/sh
# SPDX-License-Identifier: MIT
# The guest's first process after the switch to this machine's root (read-only; /run, /tmp,
# /var/lib/bluetooth, /var/tmp and /root are tmpfs), run from the bed's share like the rest of
# guest/. Brings up the network, the system bus, the virtual controllers and the unit, which runs
# bluetoothd itself so it can restart it. Never returns: the guest powers off when the unit's
# program ends.
SHARE=$1
. "$SHARE/config.sh"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PYTHONDONTWRITEBYTECODE=1

busybox ip link set lo up
busybox ip link set eth0 up
busybox ip addr add 10.0.2.15/24 dev eth0

mkdir -p /run/dbus
sed "s/@PORT@/$BUS_PORT/" "$BED_DIR/guest/bus.conf" > /run/dbus/bus.conf
dbus-daemon --config-file=/run/dbus/bus.conf --fork --nopidfile

# Seven virtual controllers on one emulated air. The first one's reset usually times out on this
# kernel, but not always: it is kept from bluetoothd either way. The tool has the next two (a
# laptop's own adapter and a dongle), the unit the fourth; the unit keeps the last three from
# bluetoothd for other advertisers (bed_unit/others.py). The bed's own btvirt (built from
# Debian's source with the bed's btvirt-*.patch, carried in the share): a scanner hears each
# controller's advertising at the strength in $BTVIRT_RSSI_DIR/<its address>, which the unit
# writes (127, "not available", where there is none).
export BTVIRT_RSSI_DIR=/run/bed-strength
mkdir -p "$BTVIRT_RSSI_DIR"
"$SHARE/btvirt" -l7 > "$SHARE/btvirt.log" 2>&1 &
/usr/bin/python3 "$BED_DIR/guest/hold_first_controller.py"

# With BED_DEBUG=1: every HCI packet of every controller, for the evidence behind a failure
# (read it with `btmon -r btmon.snoop`).
case "$UNIT_OPTIONS" in
*--debug*) btmon -w "$SHARE/btmon.snoop" > /dev/null 2>&1 & ;;
esac

/usr/bin/python3 "$BED_DIR/guest/unit.py" --share "$SHARE" $UNIT_OPTIONS > "$SHARE/unit.log" 2>&1
echo "bed: the unit's program ended with $?"
tail -20 "$SHARE/unit.log"
busybox poweroff -f
