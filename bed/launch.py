#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''Start the real BlueZ bed: a QEMU guest running Debian's kernel, bluetoothd and virtual
controllers, with the audio unit on one of them, its system bus reachable from this machine.

  launch.py [--setting SECTION.KEY=VALUE] [--ready-timeout S] -- CMD ARGS...
      runs CMD with DBUS_SYSTEM_BUS_ADDRESS pointing at the guest's bus, stops the
      guest when CMD exits and exits with CMD's code.
  launch.py [--setting ...] [--ready-timeout S]
      stays until standard input ends or SIGTERM/SIGINT.

Either way it first prints exactly one line DBUS_SYSTEM_BUS_ADDRESS=tcp:host=127.0.0.1,port=N once
the unit answers on the guest's bus, and leaves no process behind. A guest that does not come up
within the ready limit ends the run with the last lines of its console.

--setting sets one line of bluetoothd's main.conf for the whole boot (the control interface can
also restart bluetoothd with other settings; see bed/README.md). Run it as root with
/usr/bin/python3: the guest boots on this machine's own root file system, read-only.
'''

import argparse
import glob
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'sim'))
from child_process import die_with_parent, end, run_command  # noqa: E402

BED_DIR = os.path.dirname(os.path.abspath(__file__))
READY_TIMEOUT = 180.0
GUEST_BUS_PORT = 7777
# How often the guest starts again when its port was taken before QEMU bound it.
PORT_TRIES = 5
UNIT_NAME = 'org.veldrix.Bed'
UNIT_PATH = '/unit'
UNIT_IFACE = 'org.veldrix.Bed.Unit'
# Loaded in the initramfs, each with what it depends on first (modprobe --show-depends order).
MODULES = ['virtio_pci', '9pnet_virtio', '9p', 'virtio_net', 'hci_vhci']
# Where the guest writes: tmpfs laid over this machine's root, hiding whatever the host has there.
GUEST_TMPFS = ('/run', '/tmp', '/var/lib/bluetooth', '/var/tmp', '/root')
# Where the bed's own share appears in the guest, above the tmpfs layers. The guest's programs
# (guest/) travel in it, so a checkout under a folder the tmpfs hides still boots.
GUEST_SHARE = '/tmp/bed'
# What the guest runs from this machine's root, by path, besides the kernel's modules (which travel
# in the initramfs).
GUEST_PROGRAMS = ('/bin/sh', '/usr/bin/python3', '/usr/bin/dbus-daemon',
                  '/usr/libexec/bluetooth/bluetoothd')
# The bed's own btvirt (Debian's source with the bed's btvirt-*.patch), built once into this
# folder by build-btvirt.sh and carried into the guest in the share.
BTVIRT_DIR = os.environ.get('BED_BTVIRT_DIR') or os.path.join(BED_DIR, '..', 'build', 'bed-btvirt')



def guest_kernel(release=None):
    '''The kernel the guest boots: this release's (as `uname -r` names it) when given, else the
    newest Debian kernel under /boot that has its modules installed.'''
    if release:
        image = f'/boot/vmlinuz-{release}'
        if not os.path.isfile(image) or not os.path.isdir(f'/lib/modules/{release}'):
            raise RuntimeError(f'no kernel {release} with modules in /boot and /lib/modules '
                               f'(apt-get install linux-image-{release})')
        return image, release

    def version_key(path):
        return [int(p) if p.isdigit() else p for p in re.split(r'[.-]', path)]
    for image in sorted(glob.glob('/boot/vmlinuz-*'), key=version_key, reverse=True):
        release = image[len('/boot/vmlinuz-'):]
        if os.path.isdir(f'/lib/modules/{release}'):
            return image, release
    raise RuntimeError('no kernel with modules in /boot (apt-get install linux-image-amd64)')


def module_files(release):
    '''The .ko files to insmod, dependencies first, each once.'''
    order = []
    for module in MODULES:
        out = subprocess.run(['modprobe', '--show-depends', '-S', release, module],
                             check=True, capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] == 'insmod' and parts[1] not in order:
                order.append(parts[1])
    return order


def _cpio_entry(name, mode, data=b''):
    '''One "newc" cpio record.'''
    name_bytes = name.encode() + b'\0'
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
    header = b'070701' + b''.join(b'%08X' % f for f in fields)
    out = header + name_bytes
    out += b'\0' * (-len(out) % 4)
    out += data
    out += b'\0' * (-len(out) % 4)
    return out


def hidden_in_guest(path):
    '''The tmpfs layer that hides `path` (links resolved) from the guest, or None.'''
    real = os.path.realpath(path)
    for top in GUEST_TMPFS:
        if real == top or real.startswith(top + '/'):
            return top
    return None


def check_guest_programs():
    '''Every program the guest runs from this machine's root is there and not hidden from it.'''
    for program in GUEST_PROGRAMS:
        if not os.access(program, os.X_OK):
            raise RuntimeError(f'{program} is missing (make deps installs the bed\'s packages)')
        top = hidden_in_guest(program)
        if top:
            raise RuntimeError(f'{program} lies under {top}, which the guest covers with tmpfs')


def build_initramfs(path, release, stage2, share_dir):
    '''busybox, the modules and an /init that mounts this machine's root read-only over 9p,
    lays tmpfs where the guest writes, and hands over to stage2.'''
    modules = module_files(release)
    init = f'''#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in {' '.join('/modules/' + os.path.basename(m) for m in modules)}; do insmod $m || echo "insmod $m failed"; done
mkdir -p /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=512000 hostroot /newroot || exec sh
for d in {' '.join(GUEST_TMPFS)}; do mount -t tmpfs tmpfs /newroot$d; done
mkdir -p /newroot{share_dir}
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 bedshare /newroot{share_dir} || exec sh
mount --move /proc /newroot/proc
mount --move /sys /newroot/sys
mount --move /dev /newroot/dev
exec switch_root /newroot /bin/sh {stage2} {share_dir}
'''
    entries = [_cpio_entry(d, 0o040755) for d in ('bin', 'proc', 'sys', 'dev', 'modules')]
    with open('/bin/busybox', 'rb') as f:
        entries.append(_cpio_entry('bin/busybox', 0o100755, f.read()))
    for m in modules:
        with open(m, 'rb') as f:
            entries.append(_cpio_entry('modules/' + os.path.basename(m), 0o100644, f.read()))
    entries.append(_cpio_entry('init', 0o100755, init.encode()))
    entries.append(_cpio_entry('TRAILER!!!', 0))
    with open(path, 'wb') as f:
        f.write(b''.join(entries))


class PortTaken(RuntimeError):
    '''QEMU could not bind the port chosen for the guest's bus.'''


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def main_conf(settings):
    '''bluetoothd's main.conf: Debian's defaults with the given SECTION.KEY=VALUE lines.'''
    sections = {}
    for setting in settings:
        key, _, value = setting.partition('=')
        section, _, name = key.partition('.')
        if not section or not name or not _:
            raise RuntimeError(f'--setting {setting!r} is not SECTION.KEY=VALUE')
        sections.setdefault(section, []).append(f'{name} = {value}')
    return ''.join(f'[{s}]\n' + '\n'.join(lines) + '\n' for s, lines in sections.items())


class Bed:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix='bluez-bed-')
        self.share = os.path.join(self.tmp, 'share')
        os.mkdir(self.share)
        self.console = os.path.join(self.tmp, 'console.log')
        self.qemu = None
        self.address = None
        self.signal = None
        self.cmd = None
        self.boot_seconds = None

    def start(self):
        kernel, release = guest_kernel(self.args.kernel)
        check_guest_programs()
        btvirt = subprocess.run([os.path.join(BED_DIR, 'build-btvirt.sh'), self.args.btvirt_dir],
                                check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
        shutil.copy(btvirt, os.path.join(self.share, 'btvirt'))
        # The guest reads its own programs from the share, wherever this checkout lives.
        shutil.copytree(os.path.join(BED_DIR, 'guest'), os.path.join(self.share, 'guest'),
                        ignore=shutil.ignore_patterns('__pycache__'))
        initrd = os.path.join(self.tmp, 'initrd.cpio')
        build_initramfs(initrd, release, f'{GUEST_SHARE}/guest/stage2.sh', GUEST_SHARE)
        with open(os.path.join(self.share, 'main.conf'), 'w', encoding='utf-8') as f:
            f.write(main_conf(self.args.setting))
        with open(os.path.join(self.share, 'config.sh'), 'w', encoding='utf-8') as f:
            unit_options = '--debug' if os.environ.get('BED_DEBUG') else ''
            f.write(f'BED_DIR={GUEST_SHARE}\nBUS_PORT={GUEST_BUS_PORT}\nUNIT_OPTIONS={unit_options}\n')
        started = time.monotonic()
        # The port is free when chosen but not held until QEMU binds it, so another program (a
        # second bed, a client's own end of a connection) may take it first: QEMU then ends at
        # once, saying so, and the guest starts again on another port.
        for attempt in range(1, PORT_TRIES + 1):
            port = free_port()
            self.address = f'tcp:host=127.0.0.1,port={port}'
            self.start_qemu(kernel, initrd, port)
            try:
                self.wait_ready()
                break
            except PortTaken:
                if attempt == PORT_TRIES:
                    raise
                sys.stderr.write(f'bed: port {port} was taken before the guest bound it; another one\n')
        self.boot_seconds = time.monotonic() - started

    def start_qemu(self, kernel, initrd, port):
        self.qemu = subprocess.Popen(
            ['qemu-system-x86_64', '-machine', 'q35', '-accel', 'tcg', '-cpu', 'max',
             '-smp', '2', '-m', '1024',
             '-kernel', kernel, '-initrd', initrd,
             '-append', 'console=ttyS0 panic=-1 loglevel=4 rdinit=/init',
             '-virtfs', 'local,path=/,mount_tag=hostroot,security_model=none,readonly=on,'
                        'multidevs=remap',
             '-virtfs', f'local,path={self.share},mount_tag=bedshare,security_model=none',
             '-netdev', f'user,id=net0,restrict=on,hostfwd=tcp:127.0.0.1:{port}-:{GUEST_BUS_PORT}',
             '-device', 'virtio-net-pci,netdev=net0',
             '-display', 'none', '-monitor', 'none', '-serial', f'file:{self.console}',
             '-no-reboot'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, 'qemu.err'), 'wb'),  # pylint: disable=consider-using-with
            preexec_fn=die_with_parent)

    def qemu_listens(self):
        '''Whether the listening socket on the guest's port is this QEMU's own.'''
        port = int(self.address.rsplit('=', 1)[1])
        inodes = set()
        with open('/proc/net/tcp', encoding='ascii') as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                # local address "0100007F:PORT" in hex, state 0A is LISTEN, then the socket's inode
                if int(fields[1].split(':')[1], 16) == port and fields[3] == '0A':
                    inodes.add(fields[9])
        try:
            fds = os.listdir(f'/proc/{self.qemu.pid}/fd')
        except OSError:
            return False
        for fd in fds:
            try:
                target = os.readlink(f'/proc/{self.qemu.pid}/fd/{fd}')
            except OSError:
                continue
            if target.startswith('socket:[') and target[8:-1] in inodes:
                return True
        return False

    def port_taken(self):
        '''Whether QEMU, ended, could not bind the port it forwards to the guest's bus.'''
        try:
            with open(os.path.join(self.tmp, 'qemu.err'), encoding='utf-8', errors='replace') as f:
                return 'Could not set up host forwarding rule' in f.read()
        except OSError:
            return False

    def console_tail(self, lines=40):
        text = ''
        for name in ('console.log', 'qemu.err', 'share/unit.log'):
            try:
                with open(os.path.join(self.tmp, name), encoding='utf-8', errors='replace') as f:
                    tail = f.read().splitlines()[-lines:]
                text += f'--- {name} (last lines) ---\n' + '\n'.join(tail) + '\n'
            except OSError:
                pass
        return text

    def why_it_ended(self):
        '''The console's last meaningful line before the kernel's own account of the end.'''
        try:
            with open(self.console, encoding='utf-8', errors='replace') as f:
                lines = f.read().splitlines()
        except OSError:
            return ''
        for i, line in enumerate(lines):
            if 'Kernel panic' in line or 'reboot: ' in line:
                lines = lines[:i]
                break
        for line in reversed(lines):
            line = re.sub(r'^\[\s*[0-9.]+\]\s*', '', line).strip()
            if line:
                return line
        return ''

    def wait_ready(self):
        '''Until the unit's control interface says it is advertising with its services in place.'''
        deadline = time.monotonic() + self.args.ready_timeout
        listening = False
        while time.monotonic() < deadline:
            if self.qemu.poll() is not None:
                if self.port_taken():
                    raise PortTaken(self.address)
                raise RuntimeError(f'the guest ended while starting (code {self.qemu.returncode}): '
                                   f'{self.why_it_ended()}\n' + self.console_tail())
            # Only once this QEMU listens on the port: before that, whoever else holds it (another
            # bed's guest) would answer in its place.
            if not listening:
                listening = self.qemu_listens()
                if not listening:
                    time.sleep(0.1)
                    continue
            try:
                bus = dbus.bus.BusConnection(self.address)
                try:
                    unit = bus.get_object(UNIT_NAME, UNIT_PATH, introspect=False)
                    if unit.Ready(dbus_interface=UNIT_IFACE, timeout=5):
                        return
                finally:
                    bus.close()
            except dbus.exceptions.DBusException:
                pass
            time.sleep(0.5)
        raise RuntimeError(f'the guest did not come up within {self.args.ready_timeout:.0f} s\n'
                           + self.console_tail())

    def check_guest(self):
        if self.qemu is not None and self.qemu.poll() is not None:
            code = self.qemu.returncode
            self.qemu = None
            sys.stderr.write(f'bed: the guest ended unexpectedly (code {code})\n'
                             + self.console_tail())
            sys.stderr.flush()

    def cleanup(self):
        if self.cmd is not None and self.cmd.poll() is None:
            end(self.cmd, group=True)
        if self.qemu is not None:
            end(self.qemu)
        if os.environ.get('BED_KEEP'):
            sys.stderr.write(f'bed: kept {self.tmp}\n')
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def run_command(self, command):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        return run_command(self, command, env, self.check_guest)

    def serve(self):
        while self.signal is None:
            self.check_guest()
            try:
                ready, _, _ = select.select([sys.stdin.fileno()], [], [], 0.2)
            except InterruptedError:
                continue
            if ready and not os.read(sys.stdin.fileno(), 4096):
                return 0
        return 128 + self.signal


def main():
    argv = sys.argv[1:]
    command = None
    if '--' in argv:
        i = argv.index('--')
        argv, command = argv[:i], argv[i + 1:]
        if not command:
            sys.exit('launch.py: nothing to run after --')
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--setting', action='append', default=[],
                        help="one line of bluetoothd's main.conf, as SECTION.KEY=VALUE")
    parser.add_argument('--btvirt-dir', default=BTVIRT_DIR,
                        help="where the bed's btvirt is built once (BED_BTVIRT_DIR)")
    parser.add_argument('--kernel', default=os.environ.get('BED_KERNEL'),
                        help='the release of the kernel under /boot the guest boots, e.g. 6.1.0-50-amd64 '
                             '(BED_KERNEL; default: the newest)')
    parser.add_argument('--ready-timeout', type=float, default=READY_TIMEOUT,
                        help='seconds the guest may take to come up')
    args = parser.parse_args(argv)

    bed = Bed(args)

    def on_signal(signum, _frame):
        bed.signal = signum

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)
    code = 1
    try:
        bed.start()
        sys.stderr.write(f'bed: guest up in {bed.boot_seconds:.1f} s\n')
        print(f'DBUS_SYSTEM_BUS_ADDRESS={bed.address}', flush=True)
        code = bed.run_command(command) if command else bed.serve()
    except (RuntimeError, OSError, subprocess.CalledProcessError, dbus.exceptions.DBusException) as e:
        sys.stderr.write(f'bed: {e}\n')
    finally:
        bed.cleanup()
    sys.exit(code)


if __name__ == '__main__':
    main()
