# SPDX-License-Identifier: MIT
'''Method calls to the simulated bluetoothd: the one call log, pending calls, and the D-Bus
objects that take calls (adapters, devices, GATT attributes).'''

import inspect
import time

import dbus
import dbus.exceptions
import dbus.service
from dbusmock import mockobject

from .names import ERR

MOCK_IFACE = 'org.freedesktop.DBus.Mock'   # dbusmock's own interface on every object


def format_args(args):
    '''Arguments as dbusmock writes them in its log: ' 1 "text" [1, 2] {"k": "v"}'.'''

    def one(a):
        if isinstance(a, dbus.Boolean):
            return str(bool(a))
        if isinstance(a, (dbus.Byte, int)):
            return str(int(a))
        if isinstance(a, str):
            return '"' + str(a) + '"'
        if isinstance(a, list):
            return '[' + ', '.join(one(x) for x in a) + ']'
        if isinstance(a, dict):
            return '{' + ', '.join(one(k) + ': ' + one(v) for k, v in a.items()) + '}'
        return repr(a)

    return ''.join(' ' + one(a) for a in args)


class CallLog:
    '''Every call made to an adapter, device or GATT object, in order; it outlives the objects.
    GetCallLog and each object's GetCalls read it.'''

    def __init__(self):
        self._calls = []    # (number, time.time(), path, interface, method, args)
        self._count = 0     # numbers go on across clear(), so that marks stay meaningful

    def add(self, path, interface, method, args):
        self._calls.append((self._count, time.time(), path, interface, method, args))
        self._count += 1

    def clear(self):
        self._calls = []

    def mark(self):
        '''The number the next call will get.'''
        return self._count

    def entries(self):
        '''[(time, path, interface, method, args)], oldest first.'''
        return [call[1:] for call in self._calls]

    def of_object(self, path, since):
        '''[(time, method, args)] of the calls to path numbered `since` or later.'''
        return [(t, m, a) for n, t, p, _, m, a in self._calls if p == path and n >= since]


class Call:
    '''One pending D-Bus method call; answered once, by reply() or fail().'''

    def __init__(self, reply_cb, error_cb, sender):
        self._reply_cb = reply_cb
        self._error_cb = error_cb
        self.sender = sender
        self.done = False

    def reply(self, *values):
        if not self.done:
            self.done = True
            self._reply_cb(*values)

    def fail(self, name, message):
        self.fail_with(dbus.exceptions.DBusException(message, name=name))

    def fail_with(self, exception):
        if not self.done:
            self.done = True
            self._error_cb(exception)


_CALLBACKS = ('reply_cb', 'error_cb')
_KEYWORDS = _CALLBACKS + ('sender', 'message')


def bluez_method(interface, in_signature, out_signature=''):
    '''Makes impl(obj, call, *args) a D-Bus method of a SimObject subclass, as bluetoothd has it:
    every call is entered in the call log first, its signature is checked (bluetoothd answers a
    wrong one with InvalidArguments), and impl answers through `call`, at once or later. A
    DBusException raised by impl answers the call with that error. Byte arrays arrive as bytes.'''

    def decorate(impl):
        name = impl.__name__

        def method(self, *args, reply_cb, error_cb, sender, message):
            args = list(args)
            self.record_call(interface, name, args)
            call = Call(reply_cb, error_cb, sender)
            if (message.get_signature() or '') != in_signature:
                call.fail(ERR + 'InvalidArguments', 'Invalid arguments in method call')
                return
            try:
                impl(self, call, *args)
            except dbus.exceptions.DBusException as e:
                call.fail_with(e)

        method.__name__ = name
        method.__qualname__ = impl.__qualname__
        method.__doc__ = impl.__doc__
        # The method takes *args so that a call with any arguments reaches the signature check
        # above. dbus.service.method reads the parameter list (it names the arguments in the
        # introspection data and must match in_signature), so it is declared here.
        param = inspect.Parameter
        method.__signature__ = inspect.Signature(
            [param('self', param.POSITIONAL_OR_KEYWORD)]
            + [param(f'arg{i}', param.POSITIONAL_OR_KEYWORD)
               for i in range(len(list(dbus.Signature(in_signature))))]
            + [param(k, param.POSITIONAL_OR_KEYWORD) for k in _KEYWORDS])
        return dbus.service.method(interface, in_signature=in_signature,
                                   out_signature=out_signature, async_callbacks=_CALLBACKS,
                                   sender_keyword='sender', message_keyword='message',
                                   byte_arrays=True)(method)

    return decorate


class SimObject(mockobject.DBusMockObject):
    '''An object of the simulated bluetoothd on the bus. It writes to the main object's log, and
    its calls go to the simulator's call log, which also answers its GetCalls, GetMethodCalls
    and ClearCalls (dbusmock's org.freedesktop.DBus.Mock methods).'''

    def __init__(self, sim, path, interface, props):
        super().__init__(sim.main.bus_name, path, interface, props)
        self.sim = sim
        self._calls_from = sim.call_log.mark()   # a new object at an old path starts afresh

    def log(self, msg):
        self.sim.main.log(msg)

    def record_call(self, interface, method, args):
        self.log(method + format_args(args))
        self.MethodCalled(method, args)
        self.sim.call_log.add(self.path, interface, method, args)

    def _own_calls(self):
        return self.sim.call_log.of_object(self.path, self._calls_from)

    @dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(tsav)')
    def GetCalls(self):
        '''The calls to this object since it appeared or its last ClearCalls:
        (whole seconds since the epoch, method, args).'''
        return [(int(t), m, a) for t, m, a in self._own_calls()]

    @dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='a(tav)')
    def GetMethodCalls(self, method):
        '''The calls of one method, as GetCalls without the name.'''
        return [(int(t), a) for t, m, a in self._own_calls() if m == method]

    @dbus.service.method(MOCK_IFACE, in_signature='', out_signature='')
    def ClearCalls(self):
        '''GetCalls of this object starts empty again; GetCallLog keeps its calls.'''
        self._calls_from = self.sim.call_log.mark()
