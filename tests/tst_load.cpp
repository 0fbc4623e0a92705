// SPDX-License-Identifier: MIT
// Many deliveries and scans against five simulated units: 20 deliveries started at once with scans
// running, then a run of deliveries one after another (20 here; set VELDRIX_LOAD_ROUNDS=200 for the
// soak). Every delivery must end with its completion line or one failure line, every button must be
// restored, and nothing may be left behind: no D-Bus match rule, no link.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <malloc.h>
#include <unistd.h>

namespace {

const QString done = QStringLiteral("Command(s) completed, disconnecting.");
const QString failure_prefix = QStringLiteral("Operation failed: ");

const QStringList units{QStringLiteral("C0:FF:EE:00:01:01"), QStringLiteral("C0:FF:EE:00:01:02"),
                        QStringLiteral("C0:FF:EE:00:01:03"), QStringLiteral("C0:FF:EE:00:01:04"),
                        QStringLiteral("C0:FF:EE:00:01:05")};
// Every way a unit can answer: by notification, by read, by both, and one that takes writes without
// response only.
const QStringList profiles{QStringLiteral("audio_unit"), QStringLiteral("read_reply"),
                           QStringLiteral("notify_and_read"), QStringLiteral("write_without_response_only"),
                           QStringLiteral("audio_unit")};

QList<QPushButton *> action_buttons(const App &app)
{
    return {widgets_of(app).btn_row1, widgets_of(app).btn_row2, widgets_of(app).btn_row3, widgets_of(app).btn_send_all,
            widgets_of(app).btn_apply_bt};
}

// What the button of that index sends in the delivery numbered `n`: a row one command, send-all
// two, the update form a name with the PIN box clear.
QStringList commands_of(int button, const QString &word, int n)
{
    const QString number = QString::number(n);
    switch (button) {
    case 3:
        return {word + u'&' + number, QStringLiteral("TWO&") + number};
    case 4:
        return {QStringLiteral("BTNAME&") + word + u' ' + number, QStringLiteral("BTPIN1&"),
                QStringLiteral("BTRESAT&")};
    default:
        return {word + u'&' + number};
    }
}

qint64 resident_bytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
}

// Bytes the C heap holds for live allocations; -1 where that is not known (the sanitizer build has a
// heap of its own).
qint64 heap_in_use()
{
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    return qint64(mallinfo2().uordblks);
#else
    return -1;
#endif
}

} // namespace

class LoadTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        SimulatorTest::init();
        for (int i = 0; i < units.size(); ++i)
            sim->add_known_device(units[i], profiles[i]);
    }

    void shouldLeaveNothingBehindAfterManyDeliveries()
    {
        const int rounds =
            qEnvironmentVariableIsSet("VELDRIX_LOAD_ROUNDS") ? qEnvironmentVariableIntValue("VELDRIX_LOAD_ROUNDS") : 20;
        QVERIFY(rounds > 0);
        AppWindow window;
        App *app = window.app.get();
        const QList<QPushButton *> buttons = action_buttons(*app);
        const QStringList idle_labels = [&] {
            QStringList labels;
            for (QPushButton *button : buttons)
                labels.append(button->text());
            return labels;
        }();
        // One delivery and one scan first: Qt opens its bus connection and the view of BlueZ's objects
        // adds the match rules it keeps for good; what comes after must leave the same ones behind.
        deliver_from(window, buttons[0], units[0], {QStringLiteral("WARM&1")});
        window.scan(30000);
        const QStringList rules_before = sim->match_rules_of_this_process();
        QVERIFY(!rules_before.isEmpty());
        const qsizetype lines_before = window.lines().size();

        // 20 deliveries at once, four to each unit from its own button, with three scans among them.
        // Deliveries to the same unit overlap, so one may lose its link to another's disconnect; each
        // still ends with exactly one closing line.
        // The presses come one after another with no event in between, so a button pressed again is
        // not yet shown busy from its earlier press.
        widgets_of(*app).btn_refresh->click();
        for (int i = 0; i < 20; ++i) {
            const int button = i % int(buttons.size());
            press_to_send(window, buttons[button], units[i % units.size()],
                          commands_of(button, QStringLiteral("LOAD"), i));
            if (i == 7 || i == 14)
                widgets_of(*app).btn_refresh->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(delivery_endings(window.lines().mid(lines_before)) >= 20, 180000);
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines()), 4, 30000);
        const QStringList lines = window.lines().mid(lines_before);
        const int burst_done = int(lines.filter(done).size());
        const int burst_failed = int(lines.filter(failure_prefix).size());
        QCOMPARE(int(lines.filter(QStringLiteral("Connecting to: ")).size()), 20);
        QVERIFY2(burst_done + burst_failed == 20, qPrintable(lines.join(u'\n')));
        for (int i = 0; i < buttons.size(); ++i) {
            // Each comes back just after its delivery's last line.
            QTRY_VERIFY(buttons[i]->isEnabled());
            QCOMPARE(buttons[i]->text(), idle_labels[i]);
        }

        // Memory is compared without the log, which keeps every line by design: it is emptied here
        // and again at the end, before each measurement.
        widgets_of(*app).log_area->clear();
        const qint64 rss_warm = resident_bytes();
        const qint64 heap_warm = heap_in_use();
        qint64 heap_half = -1;

        // Then one delivery after another, each checked on its own, with a scan every fifth round.
        int scans = 0;
        for (int round = 0; round < rounds; ++round) {
            const int unit = round % int(units.size());
            QPushButton *button = buttons[unit];
            if (round % 5 == 0) {
                widgets_of(*app).btn_refresh->click();
                ++scans;
            }
            const qsizetype before = window.lines().size();
            const QStringList commands = commands_of(unit, QStringLiteral("SEQ"), round);
            deliver_from(window, button, units[unit], commands, 60000);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(button->isEnabled());
            QStringList own;
            for (const QString &line : window.lines().mid(before)) {
                if (!line.startsWith(QStringLiteral("Scan")))
                    own.append(line);
            }
            // Nothing disturbs a lone delivery to a healthy unit: it must get through.
            QVERIFY2(!own.isEmpty() && own.constLast() == done && own.filter(failure_prefix).isEmpty(),
                     qPrintable(QStringLiteral("round %1:\n%2").arg(round).arg(own.join(u'\n'))));
            QCOMPARE(own.filter(QStringLiteral("Sent: ")).size(), commands.size());
            QCOMPARE(button->text(), idle_labels[unit]);
            if (round == rounds / 2)
                heap_half = heap_in_use();
        }
        // The log was emptied before the rounds: it holds their scans only.
        QTRY_COMPARE_WITH_TIMEOUT(scan_endings(window.lines()), scans, 30000);

        // Nothing left: no match rule added for a link or a scan stays, and BlueZ holds no link.
        QTRY_COMPARE_WITH_TIMEOUT(sim->match_rules_of_this_process(), rules_before, 10000);
        for (const QString &address : units)
            QVERIFY2(!sim->device_connected(address), qPrintable(address));

        const qsizetype log_end = widgets_of(*app).log_area->document()->characterCount();
        const qint64 rss_with_log = resident_bytes();
        const qint64 heap_with_log = heap_in_use();
        widgets_of(*app).log_area->clear();
        const qint64 rss_end = resident_bytes();
        const qint64 heap_end = heap_in_use();
        const double mib = 1024.0 * 1024.0;
        qInfo("load: burst of 20: %d completed, %d failed; %d more one after another", burst_done, burst_failed,
              rounds);
        QMap<QString, int> failure_texts;
        for (const QString &line : lines.filter(failure_prefix))
            ++failure_texts[line];
        for (auto it = failure_texts.cbegin(); it != failure_texts.cend(); ++it)
            qInfo("load: burst failure %dx: %s", it.value(), qPrintable(it.key()));
        qInfo("load: resident %.1f MiB after the burst, %.1f MiB after %d more with a log of %lld characters, "
              "%.1f MiB with the log emptied (%+.1f MiB)",
              double(rss_warm) / mib, double(rss_with_log) / mib, rounds, static_cast<long long>(log_end),
              double(rss_end) / mib, double(rss_end - rss_warm) / mib);
        if (heap_warm >= 0)
            qInfo("load: C heap in use %.2f MiB after the burst, %.2f MiB halfway, %.2f MiB at the end with the log, "
                  "%.2f MiB with the log emptied (%+.2f MiB)",
                  double(heap_warm) / mib, double(heap_half) / mib, double(heap_with_log) / mib, double(heap_end) / mib,
                  double(heap_end - heap_warm) / mib);
        qInfo("load: match rules of this process on the bus: %d before, %d after", int(rules_before.size()),
              int(sim->match_rules_of_this_process().size()));
#if !defined(__SANITIZE_ADDRESS__)
        // A generous bound on what stays once the log is emptied; the numbers above are the report.
        // (The sanitizer build keeps freed memory in quarantine, so it is checked without it only.)
        QVERIFY2(heap_end - heap_warm < 16 * 1024 * 1024,
                 qPrintable(QString::number(double(heap_end - heap_warm) / mib)));
#endif
    }
};

QTEST_MAIN(LoadTest)
#include "tst_load.moc"
