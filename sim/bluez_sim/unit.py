# SPDX-License-Identifier: MIT
'''The audio unit behind the radio: the GATT profiles of its variants, its answers to the text
commands written to ae01 (given on ae02 of the same service), its notification floods, and the
links it drops (after so many writes, after a subscription, when it restarts).'''

import time

from . import device
from . import faults
from . import gatt
from .names import uuid16

OWN_SERVICE = uuid16(0xae00)
COMMAND_CHAR = uuid16(0xae01)
REPLY_CHAR = uuid16(0xae02)
DEVICE_INFO = uuid16(0x180a)

WRITE = ['write', 'write-without-response']
DEVICE_INFO_SERVICE = (DEVICE_INFO, [
    (uuid16(0x2a29), ['read'], b'VELDRIX'),
    (uuid16(0x2a24), ['read'], b'AU-1'),
])


def _own(*chars):
    return (OWN_SERVICE, list(chars))


# GATT trees of the unit variants tests can ask for: [(service uuid, [(uuid, flags, value)])].
PROFILES = {
    'audio_unit': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['notify'], b'')),
                   DEVICE_INFO_SERVICE],
    'none': [],
    'no_command_char': [_own((REPLY_CHAR, ['notify'], b'')), DEVICE_INFO_SERVICE],
    'write_without_response_only': [_own((COMMAND_CHAR, ['write-without-response'], b''),
                                         (REPLY_CHAR, ['notify'], b'')),
                                    DEVICE_INFO_SERVICE],
    'notify_and_read': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['read', 'notify'], b'')),
                        DEVICE_INFO_SERVICE],
    'read_reply': [_own((COMMAND_CHAR, WRITE, b''), (REPLY_CHAR, ['read'], b'')),
                   DEVICE_INFO_SERVICE],
    'std_only': [DEVICE_INFO_SERVICE],
    'own_unusable': [_own((COMMAND_CHAR, WRITE, b'')), DEVICE_INFO_SERVICE],
}

ANSWER_TIME = 0.10      # from a command reaching the unit to its answer
FLOOD_TICK = 0.01       # how often a flood catches up with its rate


def build_profile(sim, unit, profile):
    '''Fill the unit's GATT database as the variant `profile` has it.'''
    for service_uuid, chars in PROFILES[profile]:
        service = gatt.add_service(sim, unit, service_uuid)
        for uuid, flags, value in chars:
            gatt.add_characteristic(sim, service, uuid, flags, value)


def answer(unit, data):
    '''The unit's answer to one command, as bytes.'''
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError:
        return b'ERR\r\n'
    if '&' not in text:
        return b'ERR\r\n'
    word, value = text.split('&', 1)
    ok = (word + ' OK\r\n').encode('utf-8')
    bad = (word + ' ERR\r\n').encode('utf-8')
    if word == 'BTNAME':
        if not value or len(value.encode('utf-8')) > 29:
            return bad
        unit.new_name = value
        return ok
    if word == 'SETMAXVOL':
        digits = value.isdecimal() and 8 <= int(value) <= 30
        return ok if digits else bad
    if word in ('BTPIN0', 'BTPIN1', 'BTRESAT'):
        return ok if value == '' else bad
    if word == 'BTPIN':
        return ok if len(value) == 4 and all(c.isdigit() for c in value) else bad
    return b'ERR\r\n'


def written(sim, attr, value, taken):
    '''A WriteValue to attr succeeded; taken: the bytes reached the unit (it ignores write commands
    to a characteristic that does not take them). drop_after_writes counts every one.'''
    unit = attr.unit
    if taken:
        received(sim, attr, value)
    unit.writes_done += 1
    limit = faults.write_limit(unit)
    if limit is not None and unit.writes_done >= limit:
        sim.later(0.05, device.drop_link, sim, unit, unit.link)


def notifications_on(sim, attr):
    '''The first notify session on attr started (bluetoothd enabled the unit's notifications): a
    unit may drop the link a while later (drop_after_start_notify) or flood it (notify_flood).'''
    unit = attr.unit
    delay = faults.drop_after_start_notify(unit)
    if delay is not None:
        sim.later(delay, device.drop_link, sim, unit, unit.link)
    if faults.is_on(unit, 'notify_flood'):
        flood(sim, attr, unit.link, time.monotonic(), 0)


def received(sim, attr, data):
    '''Bytes written to a characteristic reached the unit. A command on ae01 is answered on ae02
    of the same service; BTRESAT& restarts the unit (a new name takes effect).'''
    unit = attr.unit
    if attr.uuid != COMMAND_CHAR or attr.parent is None:
        return
    reply = answer(unit, data)
    reply_char = next((c for c in attr.parent.children if c.uuid == REPLY_CHAR), None)
    restart = data == b'BTRESAT&'
    if reply_char is not None and not faults.is_on(unit, 'no_reply'):
        if faults.is_on(unit, 'notify_empty'):
            reply = b''
        delay = ANSWER_TIME + faults.slow(unit)
        sim.later(delay, _send_answer, sim, reply_char, reply, unit.link)
    if restart:
        if unit.new_name:
            unit.name, unit.new_name = unit.new_name, None
        delay = faults.restart_drop_delay(unit)
        if delay is not None:
            sim.later(ANSWER_TIME + delay, device.drop_link, sim, unit, unit.link)


def _send_answer(sim, reply_char, reply, link):
    if reply_char.unit.link == link and reply_char.unit.connected:
        gatt.notify(sim, reply_char, reply)


def flood(sim, attr, link, start, sent):
    '''notify_flood: "F1", "F2", ... at the knob's rate (per second) while a client listens on
    this link. A tick that comes late catches up, so the rate holds on average.'''
    unit = attr.unit
    if unit.link != link or not attr.sessions or not faults.is_on(unit, 'notify_flood'):
        return
    rate = faults.flood_rate(unit)
    due = int((time.monotonic() - start) * rate)
    while sent < due and attr.sessions and unit.connected:
        sent += 1
        gatt.notify(sim, attr, b'F%d' % sent)
    sim.later(FLOOD_TICK, flood, sim, attr, link, start, sent)
