// SPDX-License-Identifier: MIT
// Whatever the user types and whatever a device sends: huge fields, control characters, NULs,
// right-to-left marks and lone surrogates in the window's fields; device names and replies of any
// bytes; a device that floods notifications. Nothing may crash, commands reach the device byte for
// byte (checked in the simulator's call log), and replies show as the reply rendering rules say.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/test_uuids.h"
#include "tests/window_widgets.h"
#include "ui/window.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDBusObjectPath>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTreeWidget>
#include <algorithm>

namespace {

const QString unit = QStringLiteral("C0:FF:EE:00:02:01");
const QString done = QStringLiteral("Command(s) completed, disconnecting.");
const int megabyte = 1 << 20;

QString from_utf16(std::initializer_list<char16_t> units)
{
    QString text;
    for (char16_t u : units)
        text.append(QChar(u));
    return text;
}

// The line as the log's document keeps it: the document turns line breaks into its own separators.
QString as_stored(const QString &line)
{
    QTextDocument document;
    QTextCursor(&document).insertText(line);
    return document.toRawText();
}

// Whether the log holds this line, whole, stamp and all.
bool log_holds(const AppWindow &window, const QString &line)
{
    const QString raw = widgets_of(*window.app).log_area->document()->toRawText();
    return raw.contains(QStringLiteral("] ") + as_stored(line) + QChar(QChar::ParagraphSeparator));
}

// Lists the unit in the device list and selects it, as a scan and a click would.
void select_unit(AppWindow &window)
{
    auto *item = new QTreeWidgetItem({unit, QStringLiteral("-50"), QStringLiteral("Unit")});
    widgets_of(*window.app).device_list->addTopLevelItem(item);
    item->setSelected(true);
}

QList<QByteArray> written_bytes(Simulator &sim)
{
    QList<QByteArray> out;
    for (const SimCall &call : sim.call_log()) {
        if (call.method == QStringLiteral("WriteValue") && call.path.startsWith(Simulator::device_path(unit)))
            out.append(call.args.value(0).toByteArray());
    }
    return out;
}

// Presses `button` and waits until the delivery it starts is over and the button is back.
void press_and_wait(QPushButton *button, int limit_ms = 60000)
{
    BusyWatch watch(button);
    button->click();
    QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, limit_ms);
    QCOMPARE(watch.disabled, 1);
}

// How many lines the log held each time a timer on the UI thread fired.
class LogTicks : public QObject
{
public:
    explicit LogTicks(const App &app)
    {
        connect(&timer_, &QTimer::timeout, this,
                [this, &app] { seen.append(widgets_of(app).log_area->document()->blockCount() - 1); });
        timer_.start(10);
    }
    QList<int> seen;

    // Whether the UI thread ran while the log held line `first` (0-based) but not yet line `last`:
    // the window answered between the two.
    [[nodiscard]] bool answered_between(qsizetype first, qsizetype last) const
    {
        return std::any_of(seen.cbegin(), seen.cend(), [&](int lines) { return lines > first && lines <= last; });
    }

private:
    QTimer timer_;
};

// A unit whose reply channel is readable only and holds `value`; it never answers commands itself.
void add_read_unit(Simulator &sim, const QByteArray &value)
{
    const QString device = sim.add_device(unit, QStringLiteral("Reader"), -50, QStringLiteral("none"));
    const QDBusMessage service = sim.control(QStringLiteral("AddGattService"),
                                             {QVariant::fromValue(QDBusObjectPath(device)), uuids::own_service});
    const QDBusObjectPath service_path = service.arguments().value(0).value<QDBusObjectPath>();
    sim.control(
        QStringLiteral("AddGattCharacteristic"),
        {QVariant::fromValue(service_path), uuids::command_char, QStringList{QStringLiteral("write")}, QByteArray()});
    sim.control(QStringLiteral("AddGattCharacteristic"),
                {QVariant::fromValue(service_path), uuids::reply_char, QStringList{QStringLiteral("read")}, value});
    sim.control(QStringLiteral("MakeDeviceKnown"), {unit});
    sim.set_fault(unit, QStringLiteral("no_reply"));
}

QByteArray every_byte_twice()
{
    QByteArray bytes;
    for (int round = 0; round < 2; ++round) {
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
    }
    return bytes;
}

} // namespace

class HostileInputTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldSendManualRowsByteForByte_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("val");
        QTest::addColumn<QByteArray>("bytes"); // what reaches the unit; empty: nothing, one failure line
        const QString big_value = QString(megabyte, u'x') + QStringLiteral("END");
        // A megabyte in the value field: the whole field is sent as one write, and logged.
        QTest::newRow("a megabyte value") << "BIG" << big_value << (QByteArray("BIG&") + big_value.toLatin1());
        // A megabyte in the command field.
        QTest::newRow("a megabyte command word") << QString(megabyte, u'W') << "1"
                                                 << (QByteArray(megabyte, 'W') + "&1");
        // Control characters inside the fields stay (only blanks at the ends are trimmed).
        QTest::newRow("control characters") << "C\x01T\x1bL" << "a\x7f" "b\x08" "c"
                                            << QByteArray("C\x01T\x1bL&a\x7f" "b\x08" "c");
        // Line breaks inside a field stay in the command.
        QTest::newRow("line breaks inside") << "X" << "a\nb\rc" << QByteArray("X&a\nb\rc");
        // NUL characters are sent as zero bytes.
        QTest::newRow("NULs") << (QStringLiteral("N") + QChar(0) + QStringLiteral("L")) << (QChar(0) + QStringLiteral("v") + QChar(0))
                              << QByteArray("N\0L&\0v\0", 7);
        // Right-to-left marks and overrides are no blanks: kept at the ends too.
        QTest::newRow("right-to-left marks") << (QChar(0x200F) + QStringLiteral("RTL")) << (QChar(0x202E) + QStringLiteral("evil") + QChar(0x200F))
                                             << QByteArray("\xE2\x80\x8FRTL&\xE2\x80\xAE" "evil\xE2\x80\x8F");
        // A surrogate pair is one character and has its UTF-8 form.
        QTest::newRow("surrogate pair") << "E" << from_utf16({0xD83D, 0xDD0A}) << QByteArray("E&\xF0\x9F\x94\x8A");
        // A lone high surrogate in the value: one failure line, nothing written.
        QTest::newRow("lone high surrogate") << "S" << from_utf16({u'a', 0xD800, u'b'}) << QByteArray();
        // A lone low surrogate at the start of the command word.
        QTest::newRow("lone low surrogate") << from_utf16({0xDC00, u'X'}) << "1" << QByteArray();
        // clang-format on
    }
    void shouldSendManualRowsByteForByte()
    {
        QFETCH(QString, cmd);
        QFETCH(QString, val);
        QFETCH(QByteArray, bytes);
        sim->add_known_device(unit);
        AppWindow window;
        select_unit(window);
        widgets_of(*window.app).ent_cmd1->setText(cmd);
        widgets_of(*window.app).ent_val1->setText(val);
        // The fields hold all that was put in.
        QCOMPARE(widgets_of(*window.app).ent_cmd1->text().size(), cmd.size());
        QCOMPARE(widgets_of(*window.app).ent_val1->text().size(), val.size());
        const LogTicks ticks(*window.app);
        press_and_wait(widgets_of(*window.app).btn_row1);

        const QStringList lines = window.lines();
        QCOMPARE(lines.filter(QStringLiteral("Operation failed")).size(), bytes.isEmpty() ? 1 : 0);
        if (bytes.isEmpty()) {
            QVERIFY(lines.constLast().startsWith(QStringLiteral("Operation failed: ")));
            QVERIFY(lines.filter(QStringLiteral("Sent: ")).isEmpty());
            QCOMPARE(written_bytes(*sim), QList<QByteArray>{});
        } else {
            QCOMPARE(lines.constLast(), done);
            QCOMPARE(written_bytes(*sim), QList<QByteArray>{bytes});
            QVERIFY(log_holds(window, QStringLiteral("Sent: ") + cmd + u'&' + val));
            // The command's line did not hold the window: it answered before the last line came.
            const qsizetype sent_line = lines.indexOf(lines.filter(QStringLiteral("Sent: ")).constFirst());
            QVERIFY(ticks.answered_between(sent_line, lines.size() - 1));
        }
        QCOMPARE(widgets_of(*window.app).btn_row1->text(), QStringLiteral("Send"));
        QVERIFY(widgets_of(*window.app).btn_row1->isEnabled());
    }

    void shouldSendTheUpdatePaneByteForByte_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("volume");
        QTest::addColumn<bool>("use_pin");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("warning");       // the box that refuses the form, "" for none
        QTest::addColumn<QList<QByteArray>>("bytes"); // every write, in order; empty and no warning: one failure line
        const QString big_name = QString(megabyte, u'n');
        // A megabyte name is sent whole.
        QTest::newRow("a megabyte name") << big_name << "22" << true << "2957" << ""
                                         << QList<QByteArray>{QByteArray("BTNAME&") + big_name.toLatin1(),
                                                              "SETMAXVOL&22", "BTPIN0&", "BTPIN&2957", "BTRESAT&"};
        // Control characters and a NUL inside the name.
        QTest::newRow("control characters and NUL in the name")
            << (QStringLiteral("a\x01") + QChar(0) + QStringLiteral("b\x1b")) << "" << false << "" << ""
            << QList<QByteArray>{QByteArray("BTNAME&a\x01\0b\x1b", 12), "BTPIN1&", "BTRESAT&"};
        // A right-to-left name with its marks.
        QTest::newRow("right-to-left name")
            << (QChar(0x200F) + QString::fromUtf8("\xD9\x82\xD8\xA7\xD8\xB9\xD8\xA9") + QChar(0x200E)) << "" << false << "" << ""
            << QList<QByteArray>{QByteArray("BTNAME&\xE2\x80\x8F\xD9\x82\xD8\xA7\xD8\xB9\xD8\xA9\xE2\x80\x8E"), "BTPIN1&", "BTRESAT&"};
        // A lone surrogate in the name: the first write fails, nothing reaches the unit.
        QTest::newRow("lone surrogate in the name") << from_utf16({u'H', 0xDBFF, u'l'}) << "22" << true << "2957" << ""
                                                    << QList<QByteArray>{};
        // A megabyte of digits is no volume from 8 to 30.
        QTest::newRow("a megabyte volume") << "N" << QString(megabyte, u'9') << false << "" << "Please enter a max volume from 8 to 30."
                                           << QList<QByteArray>{};
        // A right-to-left mark is no blank: the volume is refused.
        QTest::newRow("right-to-left mark before the volume") << "N" << (QChar(0x200F) + QStringLiteral("22")) << false << ""
                                                              << "Please enter a max volume from 8 to 30." << QList<QByteArray>{};
        // A lone surrogate in the PIN.
        QTest::newRow("lone surrogate in the PIN") << "N" << "22" << true << from_utf16({u'1', u'2', 0xD800, u'4'})
                                                   << "Please enter a 4-digit PIN." << QList<QByteArray>{};
        // A NUL in the PIN.
        QTest::newRow("NUL in the PIN") << "N" << "22" << true << (QStringLiteral("12") + QChar(0) + QStringLiteral("4"))
                                        << "Please enter a 4-digit PIN." << QList<QByteArray>{};
        // With the box clear, a megabyte in the PIN field is ignored.
        QTest::newRow("a megabyte PIN, box clear") << "" << "" << false << QString(megabyte, u'7') << ""
                                                   << QList<QByteArray>{"BTPIN1&", "BTRESAT&"};
        // clang-format on
    }
    void shouldSendTheUpdatePaneByteForByte()
    {
        QFETCH(QString, name);
        QFETCH(QString, volume);
        QFETCH(bool, use_pin);
        QFETCH(QString, pin);
        QFETCH(QString, warning);
        QFETCH(QList<QByteArray>, bytes);
        sim->add_known_device(unit);
        AppWindow window;
        App &app = *window.app;
        select_unit(window);
        widgets_of(app).ent_bt_name->setText(name);
        widgets_of(app).ent_max_volume->setText(volume);
        widgets_of(app).chk_use_pin->setChecked(use_pin);
        widgets_of(app).ent_quick_pin->setText(pin);
        QCOMPARE(widgets_of(app).ent_bt_name->text().size(), name.size());

        if (!warning.isEmpty()) {
            QSignalSpy requested(window.root, &Window::requested);
            const QString box = capture_warning([&] { widgets_of(app).btn_apply_bt->click(); });
            QCOMPARE(box, QStringLiteral("Notice|") + warning);
            QCOMPARE(requested.size(), 0);
            QCOMPARE(window.lines().size(), 1); // the ready line only
            QVERIFY(widgets_of(app).btn_apply_bt->isEnabled());
            QCOMPARE(written_bytes(*sim), QList<QByteArray>{});
            return;
        }
        const LogTicks ticks(app);
        press_and_wait(widgets_of(app).btn_apply_bt);
        const QStringList lines = window.lines();
        QCOMPARE(written_bytes(*sim), bytes);
        if (bytes.isEmpty()) {
            QCOMPARE(lines.filter(QStringLiteral("Operation failed")).size(), 1);
            QVERIFY(lines.constLast().startsWith(QStringLiteral("Operation failed: ")));
        } else {
            QVERIFY(lines.filter(QStringLiteral("Operation failed")).isEmpty());
            QCOMPARE(lines.constLast(), done);
            QCOMPARE(lines.filter(QStringLiteral("Sent: ")).size(), bytes.size());
            const qsizetype first_sent = lines.indexOf(lines.filter(QStringLiteral("Sent: ")).constFirst());
            QVERIFY(ticks.answered_between(first_sent, lines.size() - 1));
        }
        QCOMPARE(widgets_of(app).btn_apply_bt->text(), QStringLiteral("Send Name, Pairing and Restart"));
        QVERIFY(widgets_of(app).btn_apply_bt->isEnabled());
    }

    void shouldListAnyDeviceName_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown"); // in the list's name column
        // D-Bus carries a name as a string: valid UTF-8 without NUL. Everything else it can carry:
        // Long: 512 characters of several scripts, right-to-left among them: isolated.
        const QString long_name = QString::fromUtf8("Ωمa中🔊").repeated(103).left(512);
        QTest::newRow("512 characters") << long_name << (QChar(0x2068) + long_name + QChar(0x2069));
        // Control characters are marked.
        QTest::newRow("control characters") << "\x01\x07name\x1b[31m" << "<U+0001><U+0007>name<U+001B>[31m";
        // A line break and a right-to-left override are marked, not acted on.
        QTest::newRow("line break and override") << "Line1\nLine2\u202Eeman" << "Line1<U+000A>Line2<U+202E>eman";
        // Right-to-left marks around Arabic: the name keeps its direction in an isolate, the mark is
        // isolated left to right.
        QTest::newRow("right-to-left") << (QChar(0x200F) + QString::fromUtf8("\xD9\x88\xD8\xAD\xD8\xAF\xD8\xA9") + QChar(0x202E))
                                       << (QString(QChar(0x2068)) + QChar(0x200F) + QString::fromUtf8("\xD9\x88\xD8\xAD\xD8\xAF\xD8\xA9") + QChar(0x2066) + QStringLiteral("<U+202E>") + QChar(0x2069) + QChar(0x2069));
        // Nothing but blanks is still a name.
        QTest::newRow("blanks only") << "   " << "   ";
        // clang-format on
    }
    void shouldListAnyDeviceName()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        sim->add_device(unit, name, -50);
        AppWindow window;
        window.scan();
        QCOMPARE(window.lines().constLast(), QStringLiteral("Scan complete, found 1 matching devices."));
        QTreeWidget *list = widgets_of(*window.app).device_list;
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(list->topLevelItem(0)->text(2), shown);
        QCOMPARE(list->topLevelItem(0)->text(0), unit);
        // The row is one line high: a second line would make it at least two lines' spacing.
        const int row_height = list->visualItemRect(list->topLevelItem(0)).height();
        QVERIFY2(
            row_height > 0 && row_height < 2 * list->fontMetrics().lineSpacing(),
            qPrintable(QStringLiteral("row %1 px, line %2 px").arg(row_height).arg(list->fontMetrics().lineSpacing())));
    }

    void shouldShowAnyReply_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("channel"); // "notify" or "read"
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("shown");
        const QByteArray all = every_byte_twice();
        // Not UTF-8: hex.
        QTest::newRow("notify: invalid UTF-8") << "notify" << QByteArray::fromHex("fffe41") << "FF FE 41";
        // 512 bytes of every value: not UTF-8, so 512 hex pairs.
        QTest::newRow("notify: 512 bytes") << "notify" << all << QString::fromLatin1(all.toHex(' ').toUpper());
        // 512 bytes of text: the text, trimmed.
        QTest::newRow("notify: 512 bytes of text") << "notify" << (QByteArray(510, 'A') + "\r\n") << QString(510, u'A');
        // NULs inside valid UTF-8 are text, marked.
        QTest::newRow("notify: NULs inside text") << "notify" << QByteArray("A\0B\0", 4) << "A<U+0000>B<U+0000>";
        // Only separators, which trimming removes: hex.
        QTest::newRow("notify: only separators") << "notify" << QByteArray("\x1c\x1d") << "1C 1D";
        // Right-to-left marks are text, isolated.
        QTest::newRow("notify: right-to-left marks") << "notify" << QByteArray("\xE2\x80\x8FOK\xE2\x80\x8F")
                                                     << (QString(QChar(0x2068)) + QChar(0x200F) + QStringLiteral("OK") + QChar(0x200F) + QChar(0x2069));
        // Inner line breaks are marked: the reply stays on its line.
        QTest::newRow("notify: inner line breaks") << "notify" << QByteArray("A\r\nB\r\n") << "A<U+000D><U+000A>B";
        // A reply that reads like the log's own next line stays inside its reply line.
        QTest::newRow("notify: a forged log line") << "notify" << QByteArray("OK\n[12:00:00] " + done.toUtf8())
                                                   << (QStringLiteral("OK<U+000A>[12:00:00] ") + done);
        // A right-to-left override is marked, not acted on.
        QTest::newRow("notify: right-to-left override") << "notify" << QByteArray("\xE2\x80\xAEKO 22 LOVXAMTES")
                                                        << "<U+202E>KO 22 LOVXAMTES";
        // The same through reads of the reply channel.
        QTest::newRow("read: invalid UTF-8") << "read" << QByteArray::fromHex("fffe41") << "FF FE 41";
        QTest::newRow("read: 512 bytes") << "read" << all << QString::fromLatin1(all.toHex(' ').toUpper());
        QTest::newRow("read: NULs inside text") << "read" << QByteArray("A\0B", 3) << "A<U+0000>B";
        QTest::newRow("read: a forged log line") << "read" << QByteArray("OK\r\n[12:00:00] " + done.toUtf8())
                                                 << (QStringLiteral("OK<U+000D><U+000A>[12:00:00] ") + done);
        // clang-format on
    }
    void shouldShowAnyReply()
    {
        QFETCH(QString, channel);
        QFETCH(QByteArray, payload);
        QFETCH(QString, shown);
        if (channel == QStringLiteral("notify")) {
            sim->add_known_device(unit);
            sim->set_fault(unit, QStringLiteral("no_reply"));
        } else {
            add_read_unit(*sim, payload);
        }
        AppWindow window;
        App *app = window.app.get();
        BusyWatch watch(widgets_of(*app).btn_row1);
        press_to_send(window, widgets_of(*app).btn_row1, unit, {QStringLiteral("Q&1")});
        if (channel == QStringLiteral("notify")) {
            // The unit notifies once the command is sent, while the delivery listens.
            QTRY_VERIFY_WITH_TIMEOUT(window.lines().contains(QStringLiteral("Sent: Q&1")), 20000);
            QVERIFY(sim->emit_notification(unit, uuids::reply_char, payload));
        }
        QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 30000);
        QCOMPARE(watch.disabled, 1);
        const QStringList lines = window.lines();
        QCOMPARE(lines.constLast(), done);
        // The reply is one line of its own: every line is stamped, and none but the last reads as
        // the completion.
        static const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        for (const QString &line : window.raw_lines())
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line.left(200)));
        QCOMPARE(lines.count(done), 1);
        QCOMPARE(lines.filter(QStringLiteral("Reply: ")).size(), 1);
        const QString expected = QStringLiteral("Reply: %1: %2").arg(uuids::reply_char, shown);
        QVERIFY2(log_holds(window, expected),
                 qPrintable(lines.filter(QStringLiteral("Reply: ")).join(u'\n').left(2000)));
    }

    void shouldKeepUpWithAThousandNotificationsASecond()
    {
        // The unit notifies F1, F2, ... a thousand times a second from the moment it is subscribed
        // until the subscription ends, and does not answer the command otherwise. Every notification
        // is logged, in order, the delivery completes and the window answers meanwhile.
        sim->add_known_device(unit);
        sim->set_fault(unit, QStringLiteral("no_reply"));
        sim->set_fault(unit, QStringLiteral("notify_flood"), {}, QStringLiteral("1000"));
        AppWindow window;
        BusyWatch watch(widgets_of(*window.app).btn_row1);
        deliver_from(window, widgets_of(*window.app).btn_row1, unit, {QStringLiteral("FLOOD&1")}, 60000, &watch);
        const QStringList lines = window.lines();
        const QStringList replies = lines.filter(QStringLiteral("Reply: "));
        const int sent = sim->notifications_sent(unit);
        QVERIFY2(sent >= 1000, qPrintable(QString::number(sent)));
        QCOMPARE(int(replies.size()), sent);
        for (int i = 0; i < replies.size(); ++i) {
            if (replies[i] != QStringLiteral("Reply: %1: F%2").arg(uuids::reply_char).arg(i + 1))
                QFAIL(qPrintable(QStringLiteral("reply %1 is %2").arg(i + 1).arg(replies[i])));
        }
        QCOMPARE(lines.constLast(), done);
        QCOMPARE(lines.filter(QStringLiteral("Sent: ")), QStringList{QStringLiteral("Sent: FLOOD&1")});
        QVERIFY(lines.filter(QStringLiteral("Operation failed")).isEmpty());
        QVERIFY(widgets_of(*window.app).btn_row1->isEnabled());
        QVERIFY2(watch.ticks_while_busy > 0, "the window did not answer during the flood");
        QCOMPARE(written_bytes(*sim), QList<QByteArray>{QByteArray("FLOOD&1")});
    }
};

QTEST_MAIN(HostileInputTest)
#include "tst_hostile_input.moc"
