#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs a command in a Wayland session of its own: weston's headless backend, no screen, no input.

usage: weston_session.py COMMAND [ARG...]

Starts weston (desktop shell, one 1280x1024 output) with its socket in a fresh runtime folder of
this run, so that runs side by side never meet; waits until the socket is there; runs COMMAND in
that session (XDG_RUNTIME_DIR the folder, WAYLAND_DISPLAY the socket's full path, no X display);
then stops weston and removes the folder. Exits with COMMAND's status. weston's own log is printed on standard error when COMMAND
fails, or at once when weston does not come up.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

STARTUP_LIMIT = 30.0  # far above the second weston takes on a busy machine


def main():
    command = sys.argv[1:]
    if not command:
        print(__doc__, file=sys.stderr)
        return 2
    runtime = tempfile.mkdtemp(prefix="veldrix-wayland-")  # created 0700, as a runtime folder must be
    socket = os.path.join(runtime, "wayland-0")
    log_path = os.path.join(runtime, "weston.log")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    weston = subprocess.Popen(
        ["weston", "--backend=headless-backend.so", "--socket=wayland-0", "--width=1280", "--height=1024",
         "--idle-time=0", "--log=" + log_path],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)

    def weston_log():
        try:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return "(no log)"

    try:
        deadline = time.monotonic() + STARTUP_LIMIT
        while not os.path.exists(socket):
            if weston.poll() is not None or time.monotonic() > deadline:
                print(f"weston_session: no compositor socket at {socket}\n{weston_log()}", file=sys.stderr)
                return 1
            time.sleep(0.05)
        child_env = dict(os.environ, WAYLAND_DISPLAY=socket, XDG_RUNTIME_DIR=runtime, XDG_SESSION_TYPE="wayland")
        child_env.pop("DISPLAY", None)
        code = subprocess.call(command, env=child_env)
        if code != 0:
            print(f"weston_session: weston's log:\n{weston_log()}", file=sys.stderr)
        return code
    finally:
        if weston.poll() is None:
            weston.send_signal(signal.SIGTERM)
            try:
                weston.wait(timeout=10)
            except subprocess.TimeoutExpired:
                weston.kill()
                weston.wait()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
