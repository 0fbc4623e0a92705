# SPDX-License-Identifier: MIT
'''The registrations of the unit's advertisement with bluetoothd: one at a time, and a refresh
that never leaves the unit unconnectable.

btvirt's controller completes a connection attempt only if the unit has a connectable
advertising set at that very moment; otherwise it never answers the attempt (and refuses to
cancel it), where a real controller keeps trying until the unit advertises again. So a refresh
registers a second advertisement first and unregisters the first once the second is in.

bluetoothd drops a registration still under way when it is asked to unregister the advertisement
(it answers it "Failed to complete registration"), so a refresh or an unregistration asked for
while a registration is under way waits for its answer.
'''

import dbus

from .advertisement import Advertisement
from .calls import call, ignore, log
from .names import ADV_MANAGER_IFACE, ADV_PATHS, BLUEZ


class Advertiser:
    def __init__(self, bus, unit, adapter):
        self.bus = bus
        self.unit = unit
        self.adapter = adapter     # () -> the unit's controller's path, or None
        self.adv = None            # the advertisement registered (or being registered)
        self.registered = False
        self.busy = 0              # registrations and refreshes awaiting bluetoothd's answers
        self.waiting = []          # (retry, done) of each call asked for meanwhile
        self.epoch = 0             # bumps when bluetoothd goes, so stale answers do nothing

    def manager(self):
        return dbus.Interface(self.bus.get_object(BLUEZ, self.adapter()), ADV_MANAGER_IFACE)

    def wait(self, retry, done, what):
        if not self.busy:
            return False
        log(f'advertisement {what} waits for the registration under way')
        self.waiting.append((retry, done))
        return True

    def finished(self):
        self.busy -= 1
        while self.waiting and not self.busy:
            retry, _ = self.waiting.pop(0)
            retry()

    def register(self, done=ignore):
        epoch = self.epoch

        def registered(error):
            if epoch != self.epoch:   # answered by a bluetoothd since gone
                return done(error)
            # Registered already (asked for twice): that is the aim.
            if error and error.get_dbus_name() == 'org.bluez.Error.AlreadyExists':
                error = None
            self.registered = not error
            if error:
                log('advertisement refused:', error)
            done(error)
            return self.finished()

        if self.adv is None:
            self.adv = Advertisement(self.bus, self.unit, ADV_PATHS[0])
        self.busy += 1
        call(self.manager().RegisterAdvertisement, dbus.ObjectPath(self.adv.path), {},
             done=registered)

    def unregister(self, done=ignore):
        if self.wait(lambda: self.unregister(done), done, 'unregistration'):
            return
        self.registered = False
        call(self.manager().UnregisterAdvertisement, dbus.ObjectPath(self.adv.path), done=done)

    def refresh(self, done=ignore):
        '''The advertisement registered anew (so that btvirt reports the unit to every scan, with
        its name as it is now); done(error) once the new one is in and the old one gone, or at
        once when the unit is not advertising.'''
        if self.wait(lambda: self.refresh(done), done, 'refresh'):
            return
        if not (self.registered and self.unit.advertising and self.unit.powered):
            return done(None)
        epoch = self.epoch
        old = self.adv
        new = Advertisement(self.bus, self.unit, ADV_PATHS[1 - ADV_PATHS.index(old.path)])

        def registered(error):
            if epoch != self.epoch:
                new.remove_from_connection()
                return done(error)
            if error:
                # The old one still advertises.
                log('advertisement refresh refused:', error)
                new.remove_from_connection()
                done(error)
                return self.finished()
            self.adv = new
            return call(self.manager().UnregisterAdvertisement, dbus.ObjectPath(old.path),
                        done=lambda e: old_gone(e, done))

        def old_gone(error, done):
            if error:
                log('advertisement not unregistered:', error)
            old.remove_from_connection()
            if epoch != self.epoch:
                return done(None)
            done(None)
            return self.finished()

        self.busy += 1
        call(self.manager().RegisterAdvertisement, dbus.ObjectPath(new.path), {}, done=registered)

    def refresh_periodically(self):
        # A registration under way is already the refresh.
        if not self.busy and self.adapter() is not None:
            self.refresh()
        return True

    def forget(self):
        '''bluetoothd went, and its registrations with it; a call still waiting is done (the next
        set-up registers the advertisement as the unit is then).'''
        self.epoch += 1
        self.registered = False
        self.busy = 0
        waiting, self.waiting = self.waiting, []
        for _, done in waiting:
            done(None)
        if self.adv is not None:
            self.adv.remove_from_connection()
            self.adv = None
