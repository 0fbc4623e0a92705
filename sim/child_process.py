# SPDX-License-Identifier: MIT
'''Children of the launchers (sim/launch.py, bed/launch.py): started so that they die with the
launcher, stopped firmly, and a command run until it ends or the launcher is told to stop.'''

import ctypes
import os
import signal
import subprocess


def die_with_parent():
    '''In the child: get SIGTERM if the launcher dies, even by SIGKILL.'''
    ctypes.CDLL('libc.so.6', use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def end(proc, group=False, sig=signal.SIGTERM):
    '''Stop a child (or its whole process group): `sig`, then SIGKILL after 5 s.'''
    def send(s):
        try:
            if group:
                os.killpg(proc.pid, s)
            else:
                proc.send_signal(s)
        except ProcessLookupError:
            pass
    if proc.poll() is None:
        send(sig)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            send(signal.SIGKILL)
            proc.wait()
    if group:       # whatever the command left in its group
        send(signal.SIGKILL)


def run_command(launcher, command, env, check):
    '''Runs `command` in a process group of its own until it ends, calling check() meanwhile;
    when launcher.signal is set, the command gets that signal. Returns a shell-style exit code.
    launcher.cmd holds the process, for the launcher's clean-up.'''
    launcher.cmd = subprocess.Popen(command, env=env, process_group=0, preexec_fn=die_with_parent)
    while True:
        try:
            code = launcher.cmd.wait(timeout=0.2)
            return 128 - code if code < 0 else code
        except subprocess.TimeoutExpired:
            pass
        check()
        if launcher.signal is not None:
            end(launcher.cmd, group=True, sig=launcher.signal)
            code = launcher.cmd.returncode
            return 128 - code if code < 0 else code
