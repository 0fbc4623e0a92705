# SPDX-License-Identifier: MIT
'''The unit's log, its asynchronous calls to bluetoothd, the answers to control calls, and the
few bluetoothd look-ups and settings every part makes.'''

import time

import dbus
import dbus.exceptions
from gi.repository import GLib

from .names import ADAPTER_IFACE, BLUEZ, OM_IFACE, PROPS_IFACE

# The longest the unit waits for bluetoothd to reach a state it asked for (the controllers on, a
# link down, the unit heard over BR/EDR): each wait ends as soon as the state is there, and a
# machine busy with other guests may take many times the few hundred milliseconds of a quiet one.
WAIT_LIMIT_S = 30


def log(*parts):
    print(f'{time.monotonic():10.3f}', *parts, flush=True)


def ignore(_error=None):
    pass


def call(method, *args, done=ignore):
    '''An asynchronous D-Bus call; done(None) on success, done(error) on failure.'''
    method(*args, timeout=10, reply_handler=lambda *_: done(None), error_handler=done)


def answer(ok, err):
    '''A done(error) that answers a control call; a refusal goes to the unit's log too.'''
    def done(error):
        if error:
            log('control call refused:', error)
            return err(error)
        return ok()
    return done


def poll(look, reached, done, failure, limit_s=WAIT_LIMIT_S):
    '''done(None) once reached(look()) holds, checked now and every 100 ms; done(failure(state))
    with the state last seen once limit_s has run out. A look bluetoothd refuses is not there yet.'''
    deadline = time.monotonic() + limit_s

    def check():
        try:
            state = look()
        except dbus.exceptions.DBusException as e:
            state = e
        if not isinstance(state, Exception) and reached(state):
            done(None)
            return False
        if time.monotonic() > deadline:
            done(failure(state))
            return False
        return True

    if check():
        GLib.timeout_add(100, check)


def managed_objects(bus):
    manager = dbus.Interface(bus.get_object(BLUEZ, '/'), OM_IFACE)
    return manager.GetManagedObjects()


def set_adapter(bus, path, name, value, done=ignore):
    props = dbus.Interface(bus.get_object(BLUEZ, path), PROPS_IFACE)
    call(props.Set, ADAPTER_IFACE, name, value, done=done)


def set_adapter_now(bus, path, name, value):
    dbus.Interface(bus.get_object(BLUEZ, path), PROPS_IFACE).Set(ADAPTER_IFACE, name, value)


def adapter_property(bus, path, name):
    return dbus.Interface(bus.get_object(BLUEZ, path), PROPS_IFACE).Get(ADAPTER_IFACE, name)
