# SPDX-License-Identifier: MIT
'''The fault knobs of a unit (SetFault, ClearFaults) and what each one currently says.

A unit's knobs live in unit.faults: step -> setting. Error steps hold (error name, message),
flag steps True, value steps the message string as given (a number, or "" for the default).
'''

from .names import ERR, MOCK_ERR, error

# The error steps answer the named D-Bus call with the given error.
ERROR_STEPS = {'connect', 'start_notify', 'stop_notify', 'read', 'write', 'long_write', 'disconnect'}
FLAG_STEPS = {'connect_hang', 'services_never_resolved', 'read_empty', 'notify_empty', 'no_reply',
              'paired_over_classic', 'sound_over_classic', 'reconnect_unannounced'}
VALUE_STEPS = {'drop_after_writes', 'slow', 'restart_drops', 'disconnect_delay', 'mtu',
               'drop_after_start_notify', 'notify_flood', 'connect_aborts', 'connect_busy', 'services_late',
               'disconnected_late'}
# Value steps that count something: a whole number, which has no default.
COUNT_STEPS = {'drop_after_writes', 'mtu', 'connect_aborts', 'connect_busy'}

# bluetoothd itself keeps a disconnecting link for up to 2 s before it answers Disconnect; the
# default here is shorter to keep the tests quick.
DISCONNECT_DELAY = 0.10
# BlueZ's ATT MTU when the unit takes no larger one: 20 bytes a packet.
DEFAULT_MTU = 23
RESTART_DROP_DELAY = 0.5
FLOOD_RATE = 1000


def set_fault(unit, step, error_name, message):
    '''Turn one knob of the unit (see sim/README.md for the steps).'''
    step = str(step)
    if step in ERROR_STEPS:
        unit.faults[step] = (str(error_name) or ERR + 'Failed', str(message) or 'Operation failed')
    elif step in FLAG_STEPS:
        unit.faults[step] = True
    elif step in VALUE_STEPS:
        unit.faults[step] = _checked_value(step, str(message))
    else:
        raise error(MOCK_ERR + 'InvalidArguments', f'Unknown step {step}')


def _checked_value(step, text):
    '''The setting of a value step, refused now rather than failing later when it is used: a
    count is a whole number of at least 0; any other value a number of at least 0, or "" for
    its default.'''
    if text == '' and step not in COUNT_STEPS:
        return text
    try:
        value = int(text) if step in COUNT_STEPS else float(text)
    except ValueError:
        value = -1
    if value < 0:
        kind = 'a whole number' if step in COUNT_STEPS else 'a number'
        raise error(MOCK_ERR + 'InvalidArguments', f'{step} needs {kind} of at least 0, not "{text}"')
    return text


def take(unit, step):
    '''Counts one down from a count step that stages a passing failure (connect_aborts,
    connect_busy); true while the count was above 0.'''
    left = int(unit.faults.get(step) or 0)
    if left <= 0:
        return False
    unit.faults[step] = str(left - 1)
    return True


def clear(unit):
    unit.faults.clear()


def error_of(unit, step):
    '''(error name, message) if the error step is set, else None.'''
    return unit.faults.get(step)


def is_on(unit, step):
    '''Is the knob set at all?'''
    return step in unit.faults


def slow(unit):
    '''Seconds added to every GATT answer and to the unit's answers.'''
    return float(unit.faults.get('slow') or 0)


def services_late(unit):
    '''services_late: seconds the services' InterfacesAdded come after ServicesResolved; None = before.'''
    late = unit.faults.get('services_late')
    return None if late is None else float(late or 0.3)


def mtu(unit):
    return int(unit.faults.get('mtu', DEFAULT_MTU))


def disconnected_late(unit):
    '''disconnected_late: seconds from the answer to Disconnect to the announcement of Connected
    false; None = with the answer.'''
    late = unit.faults.get('disconnected_late')
    return None if late is None else float(late or 0.2)


def disconnect_delay(unit):
    return float(unit.faults.get('disconnect_delay') or DISCONNECT_DELAY)


def write_limit(unit):
    '''drop_after_writes: the link drops after this many successful writes; None = never.'''
    limit = unit.faults.get('drop_after_writes')
    return None if limit is None else int(limit)


def restart_drop_delay(unit):
    '''restart_drops: seconds from the answer to BTRESAT& to the link dropping; None = it stays.'''
    if 'restart_drops' not in unit.faults:
        return None
    return float(unit.faults['restart_drops'] or RESTART_DROP_DELAY)


def drop_after_start_notify(unit):
    '''Seconds from the first notify session of a link to the link dropping; None = it stays.'''
    if 'drop_after_start_notify' not in unit.faults:
        return None
    return float(unit.faults['drop_after_start_notify'] or 0)


def flood_rate(unit):
    '''notify_flood: notifications per second.'''
    return float(unit.faults['notify_flood'] or FLOOD_RATE)


def over_classic(unit):
    '''Whether bluetoothd takes the unit's classic link (a pairing for sound), with or without
    a sound profile to connect there.'''
    return is_on(unit, 'paired_over_classic') or is_on(unit, 'sound_over_classic')
