#!/usr/bin/python3
# SPDX-License-Identifier: MIT
'''Start a private system bus with the simulated bluetoothd on it.

  launch.py [--scenario NAME] [--sim-log FILE] -- CMD ARGS...
      runs CMD with DBUS_SYSTEM_BUS_ADDRESS pointing at the bus, cleans up when
      CMD exits and exits with CMD's code.
  launch.py [--scenario NAME] [--sim-log FILE]
      stays until standard input ends or SIGTERM/SIGINT. Lines read from standard input:
      "stop-sim", "start-sim", "restart-sim" stop and/or start only the simulator (the bus and
      its address stay); "deny-bluez" makes the bus refuse every call to org.bluez but the
      control interfaces (AccessDenied, as a system bus whose policy shuts this user out), and
      "allow-bluez" lifts that. Each is answered by one line "ok" or "error: ...".

Either way it first prints exactly one line DBUS_SYSTEM_BUS_ADDRESS=<address> once the
simulator answers (and the scenario is loaded), and leaves no process behind.
Run it with /usr/bin/python3 (Debian's python3-dbusmock lives there).
'''

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import dbus

from child_process import die_with_parent, end, run_command

SIM_DIR = os.path.dirname(os.path.abspath(__file__))
PYTHON = '/usr/bin/python3'
READY_TIMEOUT = 20.0
# The bus's policy beside bus.conf's copy, which includes it when it is there.
DENY_POLICY = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <deny send_destination="org.bluez"/>
    <allow send_destination="org.bluez" send_interface="org.bluez.Mock"/>
    <allow send_destination="org.bluez" send_interface="org.freedesktop.DBus.Mock"/>
  </policy>
</busconfig>
'''


class Launcher:
    def __init__(self, args):
        self.args = args
        self.tmp = tempfile.mkdtemp(prefix='bluez-sim-')
        self.bus = None
        self.sim = None
        self.address = None
        self.stopping = False
        self.signal = None
        self.cmd = None

    # -- processes -------------------------------------------------------------------------
    def start_bus(self):
        # A copy, so that the policy it includes from its own folder is this bus's alone.
        config = os.path.join(self.tmp, 'bus.conf')
        shutil.copyfile(os.path.join(SIM_DIR, 'bus.conf'), config)
        read_fd, write_fd = os.pipe()
        self.bus = subprocess.Popen(
            ['dbus-daemon', f'--config-file={config}', '--nofork', '--nopidfile',
             '--nosyslog', f'--address=unix:path={self.tmp}/system_bus_socket',
             f'--print-address={write_fd}'],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, 'bus.err'), 'wb'),  # pylint: disable=consider-using-with
            preexec_fn=die_with_parent)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.address = pipe.readline().strip()
        if not self.address:
            with open(os.path.join(self.tmp, 'bus.err'), encoding='utf-8', errors='replace') as err:
                raise RuntimeError('dbus-daemon did not start: ' + err.read())

    def start_sim(self):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        log_path = self.args.sim_log or os.path.join(self.tmp, 'sim.log')
        # The simulator's standard error (a traceback of a failed call, say) goes straight to ours,
        # so whoever runs the launcher sees why the simulator misbehaved.
        with open(log_path, 'ab') as log:
            self.sim = subprocess.Popen(
                [PYTHON, '-m', 'dbusmock', '--system', '--template',
                 os.path.join(SIM_DIR, 'audio_unit.py')],
                env=env, stdin=subprocess.DEVNULL, stdout=log,
                preexec_fn=die_with_parent)
        self.wait_ready()
        if self.args.scenario:
            self.control().LoadScenario(self.args.scenario, dbus_interface='org.bluez.Mock')

    def control(self):
        bus = dbus.bus.BusConnection(self.address)
        return bus.get_object('org.bluez', '/', introspect=False)

    def wait_ready(self):
        '''Until org.bluez is owned and its object manager answers (the template is loaded).'''
        deadline = time.monotonic() + READY_TIMEOUT
        bus = dbus.bus.BusConnection(self.address)
        try:
            while time.monotonic() < deadline:
                if self.sim.poll() is not None:
                    raise RuntimeError('the simulator exited while starting')
                if bus.name_has_owner('org.bluez'):
                    try:
                        bus.get_object('org.bluez', '/', introspect=False).GetManagedObjects(
                            dbus_interface='org.freedesktop.DBus.ObjectManager', timeout=5)
                        return
                    except dbus.exceptions.DBusException:
                        pass
                time.sleep(0.05)
            raise RuntimeError('the simulator did not answer in time')
        finally:
            bus.close()

    def set_bluez_denied(self, denied):
        '''The bus refuses calls to org.bluez (but the control interfaces), or lets them through
        again; returns once the bus applies its new policy.'''
        policy = os.path.join(self.tmp, 'bluez-policy.conf')
        if denied:
            with open(policy, 'w', encoding='utf-8') as f:
                f.write(DENY_POLICY)
        elif os.path.exists(policy):
            os.remove(policy)
        bus = dbus.bus.BusConnection(self.address)
        try:
            bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus').ReloadConfig(
                dbus_interface='org.freedesktop.DBus')
        finally:
            bus.close()

    def stop_sim(self):
        if self.sim is not None:
            end(self.sim)
            self.sim = None

    def check_sim(self):
        '''Report an unexpected end of the simulator once (its stderr went to ours as it came).'''
        if self.sim is not None and self.sim.poll() is not None and not self.stopping:
            code = self.sim.returncode
            self.sim = None
            sys.stderr.write(f'launch.py: the simulator exited unexpectedly (code {code}); '
                             'its stderr is above\n')
            sys.stderr.flush()

    def cleanup(self):
        self.stopping = True
        if self.cmd is not None and self.cmd.poll() is None:
            end(self.cmd, group=True)
        self.stop_sim()
        if self.bus is not None:
            end(self.bus)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- modes ---------------------------------------------------------------------------
    def run_command(self, command):
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.address)
        return run_command(self, command, env, self.check_sim)

    def serve(self):
        buffered = b''
        while self.signal is None:
            self.check_sim()
            try:
                ready, _, _ = select.select([sys.stdin.fileno()], [], [], 0.2)
            except InterruptedError:
                continue
            if not ready:
                continue
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                return 0
            buffered += chunk
            while b'\n' in buffered:
                line, buffered = buffered.split(b'\n', 1)
                self.command(line.decode(errors='replace').strip())
        return 128 + self.signal

    def command(self, line):
        try:
            if line in ('stop-sim', 'restart-sim'):
                self.stopping = True
                self.stop_sim()
                self.stopping = False
            if line in ('start-sim', 'restart-sim'):
                if self.sim is not None:
                    raise RuntimeError('the simulator is running')
                self.start_sim()
            elif line in ('deny-bluez', 'allow-bluez'):
                self.set_bluez_denied(line == 'deny-bluez')
            elif line != 'stop-sim':
                raise RuntimeError(f'unknown command {line!r}')
            print('ok', flush=True)
        except (RuntimeError, dbus.exceptions.DBusException) as e:
            print(f'error: {e}', flush=True)


def main():
    argv = sys.argv[1:]
    command = None
    if '--' in argv:
        i = argv.index('--')
        argv, command = argv[:i], argv[i + 1:]
        if not command:
            sys.exit('launch.py: nothing to run after --')
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--scenario', help='LoadScenario NAME once the simulator runs')
    parser.add_argument('--sim-log', help="append the simulator's log of calls and signals here")
    args = parser.parse_args(argv)

    launcher = Launcher(args)

    def on_signal(signum, _frame):
        launcher.signal = signum

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, on_signal)
    code = 1
    try:
        launcher.start_bus()
        launcher.start_sim()
        print(f'DBUS_SYSTEM_BUS_ADDRESS={launcher.address}', flush=True)
        code = launcher.run_command(command) if command else launcher.serve()
    except (RuntimeError, OSError, dbus.exceptions.DBusException) as e:
        sys.stderr.write(f'launch.py: {e}\n')
        launcher.check_sim()
    finally:
        launcher.cleanup()
    sys.exit(code)


if __name__ == '__main__':
    main()
