// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVersionNumber>
#include <memory>

// One command as the bed's unit received it.
struct UnitWrite
{
    QByteArray value;
    QString type;    // the write type as bluetoothd hands it over (5.66 gives none)
    double time = 0; // the guest's monotonic seconds
    ushort mtu = 0;  // the link's ATT MTU
};

// The real BlueZ bed (bed/launch.py) for one test process: a QEMU guest with bluetoothd, virtual
// controllers and the audio unit, its system bus reached over a loopback TCP port. Start it before
// the first App is built: Qt binds to the system bus the first time it is used.
class Bed
{
public:
    Bed();
    ~Bed();
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    [[nodiscard]] bool running() const { return !address_.isEmpty(); }
    [[nodiscard]] QString failure() const { return failure_; }
    // Seconds from starting the launcher to the unit answering.
    [[nodiscard]] double boot_seconds() const { return boot_seconds_; }

    // A call on the unit's control interface; an error reply fails the current test.
    QDBusMessage control(const QString &method, const QVariantList &args = {}, int timeout_ms = 30000);
    // The unit as after boot (on, advertising its first name, default reply, nothing received, no
    // pairing, the tool's controllers on), and bluetoothd with Debian's settings again if a test
    // changed them; what had to be repaired is printed. Returns why the reset failed, or nothing:
    // after a failed reset the bed is brought back (bluetoothd restarted, the unit reset anew) so
    // that the next case starts from the state after boot, and the text says whether it came back.
    [[nodiscard]] QString reset();
    // bluetoothd stops and starts with these main.conf lines ("GATT.ExchangeMTU" → "23", …);
    // returns once the unit is registered again.
    void restart_bluez(const QVariantMap &settings = {});
    [[nodiscard]] QString unit_address();
    // The release of the bed's bluetoothd (`bluetoothd --version` in the guest, which boots this
    // machine's root: the host's bluez package), e.g. 5.66 on Debian 12 and 5.82 on Debian 13.
    [[nodiscard]] QVersionNumber bluez_version();
    [[nodiscard]] QList<UnitWrite> received();
    // Whether bluetoothd holds a device object for the address under the adapter named ("hci2"), or
    // under any of the tool's when none is named.
    [[nodiscard]] bool bluez_knows(const QString &address, const QString &adapter = {});
    // bluetoothd asked to switch this adapter ("/org/bluez/hci1") on: its refusal as
    // "NAME: message" ("org.bluez.Error.Blocked: Blocked through rfkill"), or nothing when it did.
    [[nodiscard]] QString power_on_refusal(const QString &adapter);
    // Until bluetoothd holds the device on the tool's side (it heard it); false when it does not
    // after `limit_ms`.
    bool wait_known(const QString &address, int limit_ms = 15000);
    // Until bluetoothd no longer holds the device; false when it still does after `limit_ms`.
    bool wait_forgotten(const QString &address, int limit_ms = 30000);
    bool wait_ready(int limit_ms = 60000);

private:
    // A call on the unit's control interface that fails no test: its error as text, or nothing.
    QString try_control(const QString &method, const QVariantList &args, int timeout_ms, QDBusMessage *reply = nullptr);
    // The reset's steps; why one failed, or nothing.
    QString put_back();
    QString restart(const QVariantMap &settings);
    // Until bluez_knows(address) is `known`; false when it still is not after `limit_ms`.
    bool wait_knowing(const QString &address, bool known, int limit_ms);
    // The last lines of bluetoothd's and the unit's logs.
    QString logs();
    // Fails the current test with `what` and those lines.
    void fail_with_logs(const QString &what);

    QProcess launcher_;
    QString address_;
    QString failure_;
    QVersionNumber bluez_version_;
    double boot_seconds_ = 0;
    bool settings_changed_ = false;
    QDBusConnection bus_{QString()};
};

// The base of the test classes that run on the bed: one guest for the test process, the unit reset
// before each test.
class BedTest : public QObject
{
    Q_OBJECT

protected:
    std::unique_ptr<Bed> bed;

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
};
