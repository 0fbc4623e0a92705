// SPDX-License-Identifier: MIT
// The application frame: start-up, the text catalogue, the log and button posting across threads.
#include "app/app.h"
#include "app/worker_loop.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QCoro/QCoroTimer>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QThread>

using namespace std::chrono_literals;

// Parameters, not lambda captures: the coroutine outlives the job that starts it.
static QCoro::Task<> logged_wait(Narration *narration, QString name, int wait_ms)
{
    narration->log(name + QStringLiteral(" start"));
    // Suspends only this task and gives the worker's thread back to its loop; a blocking sleep
    // here would hold up the other task in shouldInterleaveTasksAtTheirWaits.
    co_await QCoro::sleepFor(std::chrono::milliseconds(wait_ms));
    narration->log(name + QStringLiteral(" end"));
}

// Each case builds its own AppWindow or Texts, so no case depends on the log, language or button
// state another left. What the worker posts reaches the widgets only while this thread's event
// loop runs, hence the QTRY_ macros wherever a case waits for the worker.
class AppFrameTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldStartWithTheReadyLineInBracketedTimeForm()
    {
        AppWindow window;
        const QStringList lines = window.raw_lines();
        QCOMPARE(lines.size(), 1);
        // The hour runs from 00 to 23, so "[19:05:09]" matches and "[24:00:00]" does not. Both
        // ends are anchored: text before the bracket or after the full stop fails too.
        static const QRegularExpression ready(
            QStringLiteral("^\\[([01]\\d|2[0-3]):[0-5]\\d:[0-5]\\d\\] Ready\\. Please refresh device list first\\.$"));
        QVERIFY2(ready.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        QCOMPARE(window.root->windowTitle(), QStringLiteral("VELDRIX Bluetooth Config Tool"));
        QCOMPARE(window.root->size(), QSize(900, 650));
        QVERIFY(window.app->loop().isRunning());
    }

    void shouldWordEveryKeyInBothLanguagesWithTheSamePlaceholders()
    {
        // The 39 texts of the window and the log, the 14 failures the program words itself, the 8 of
        // this computer's Bluetooth and of a scan, and the 9 of switching Bluetooth on.
        QCOMPARE(text_key_count, 39 + 14 + 8 + 9);
        static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
        const auto placeholders = [](const QString &text) {
            QStringList names;
            for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
                names.append(match.captured(1));
            // Sorted because the two languages may place the same placeholders in a different
            // order. Repeats are kept, so a placeholder used twice in one text must appear twice
            // in the other.
            names.sort();
            return names;
        };
        const Texts texts;
        const QMetaEnum keys = QMetaEnum::fromType<TextKey>();
        // Casting the index to TextKey relies on the keys being numbered from 0 to text_key_count
        // - 1 without gaps.
        for (int i = 0; i < text_key_count; ++i) {
            const auto key = TextKey(i);
            const QString &en = texts.raw(Lang::en, key);
            const QString &zh = texts.raw(Lang::zh, key);
            QVERIFY2(!en.isEmpty() && !zh.isEmpty(), keys.valueToKey(i));
            // Identical texts count as a failure, which catches an entry copied into the other
            // language and left untranslated.
            QVERIFY2(en != zh, keys.valueToKey(i));
            QCOMPARE(placeholders(zh), placeholders(en));
        }
    }

    void shouldSubstituteInOnePass_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<int>("lang");
        QTest::addColumn<TextKey>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("count 0, en") << int(Lang::en) << TextKey::log_scan_done << "count" << "0"
                                     << "Scan complete, found 0 matching devices.";
        QTest::newRow("count 0, zh") << int(Lang::zh) << TextKey::log_scan_done << "count" << "0"
                                     << QString::fromUtf8("扫描完成，发现 0 个符合条件的设备。");
        // The value put in for {error} contains {error} itself. A second pass over the result, or
        // one replacement per argument name repeated until none is left, would expand it again.
        QTest::newRow("braces in an argument are not expanded")
            << int(Lang::en) << TextKey::log_fail << "error" << "{error} and {count}"
            << "Operation failed: {error} and {count}";
        // An argument that the text has no placeholder for is ignored, and the text comes back as
        // it is.
        QTest::newRow("no placeholders") << int(Lang::zh) << TextKey::warn_title << "error" << "x" << QString::fromUtf8("提示");
        // clang-format on
    }
    void shouldSubstituteInOnePass()
    {
        QFETCH(int, lang);
        QFETCH(TextKey, key);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const Texts texts;
        QCOMPARE(texts.lookup(Lang(lang), key, {{name, value}}), expected);
    }

    void shouldKeepAsciiPunctuationInChineseCharacteristicLine()
    {
        const Texts texts;
        // The comparison is character by character, so a full-width colon or bracket in the
        // Chinese text would fail, though other Chinese lines do use full-width punctuation.
        QCOMPARE(texts.lookup(
                     Lang::zh, TextKey::log_char,
                     {{QStringLiteral("uuid"), QStringLiteral("u")}, {QStringLiteral("props"), QStringLiteral("p")}}),
                 QString::fromUtf8("特征值: u (p)"));
    }

    void shouldFollowTheCurrentLanguage()
    {
        AppWindow window;
        Narration &narration = window.app->narration();
        // Setting one language and then the other makes at least one of the calls a real change,
        // whichever language the window starts in.
        narration.set_language(Lang::zh);
        QCOMPARE(narration.t(TextKey::log_empty), QString::fromUtf8("没有要发送的内容。"));
        narration.set_language(Lang::en);
        QCOMPARE(narration.t(TextKey::log_empty), QStringLiteral("Nothing to send."));
    }

    void shouldKeepWorkerLinesInOrderAndAppendMessagesUnchanged()
    {
        AppWindow window;
        Narration *narration = &window.app->narration();
        constexpr int count = 500;
        QThread *worker_thread = nullptr;
        window.app->loop().post([narration, &worker_thread] {
            worker_thread = QThread::currentThread();
            for (int i = 0; i < count; ++i)
                narration->log(QStringLiteral("worker %1").arg(i));
            narration->log(QStringLiteral("two\nlines"));
        });
        // The ready line, 500 worker lines and the two lines of the last message make 503. Waiting
        // for the last of them also means that the worker has already set worker_thread, which it
        // does before its first log call.
        QTRY_COMPARE(window.lines().size(), 1 + count + 2);
        QVERIFY(worker_thread != nullptr && worker_thread != QThread::currentThread());
        const QStringList lines = window.lines();
        for (int i = 0; i < count; ++i)
            QCOMPARE(lines.at(1 + i), QStringLiteral("worker %1").arg(i));
        // The message's own line end stays; log adds exactly one after it.
        QCOMPARE(lines.at(1 + count), QStringLiteral("two"));
        // The time stands once, before a message's first line, so the second line has none even in
        // the raw text.
        QCOMPARE(window.raw_lines().last(), QStringLiteral("lines"));
        QVERIFY(widgets_of(*window.app).log_area->toPlainText().endsWith(QStringLiteral("two\nlines\n")));
    }

    void shouldKeepLinesOnTheirSideOfOtherPostedJobs()
    {
        // The worker logs, posts a widget change, and logs again, many times over: when each change
        // runs, exactly the lines logged before it are in the log.
        AppWindow window;
        Narration *narration = &window.app->narration();
        QPlainTextEdit *log_area = widgets_of(*window.app).log_area;
        constexpr int rounds = 300;
        QList<int> seen_at_change;
        window.app->loop().post([narration, log_area, &seen_at_change] {
            for (int i = 0; i < rounds; ++i) {
                narration->log(QStringLiteral("before %1").arg(i));
                // The log text ends with a line end, so the document has one empty block after the
                // last line; subtracting 1 gives the number of lines, for example 2 blocks for the
                // ready line alone.
                narration->post(log_area, [log_area, &seen_at_change] {
                    seen_at_change.append(int(log_area->document()->blockCount()) - 1);
                });
                narration->log(QStringLiteral("after %1").arg(i));
            }
        });
        QTRY_COMPARE(seen_at_change.size(), rounds);
        QTRY_COMPARE(window.lines().size(), 1 + 2 * rounds);
        // Round 0 must see 2 lines and round 2 must see 6: the ready line, two lines from each of
        // rounds 0 and 1, and its own "before". A lower number means a line came late, a higher
        // one that a later line overtook the change.
        for (int i = 0; i < rounds; ++i)
            QCOMPARE(seen_at_change[i], 1 + 2 * i + 1); // the ready line, earlier rounds, this "before"
    }

    void shouldScrollToTheEndOnEveryAppend()
    {
        AppWindow window;
        for (int i = 0; i < 200; ++i)
            window.app->narration().log(QStringLiteral("line %1").arg(i));
        QScrollBar *bar = widgets_of(*window.app).log_area->verticalScrollBar();
        bar->setValue(0); // the user scrolls up to read
        window.app->narration().log(QStringLiteral("newest"));
        // Read straight after the call, with no wait: a line logged from the window's own thread
        // has to be in the widget, and scrolled to, when log returns.
        QCOMPARE(bar->value(), bar->maximum());
        // Without this the case would pass with a log too short to scroll, where value and maximum
        // are both 0.
        QVERIFY(bar->maximum() > 0);
    }

    void shouldApplyButtonChangesPostedFromTheWorker()
    {
        AppWindow window;
        Window *ui = window.root;
        QPushButton *button = widgets_of(*window.app).btn_row2;
        window.app->loop().post([ui, button] {
            // The call without a button comes first, so the job reaches the second call only if
            // the null is tolerated on the worker as well.
            ui->configure_button(nullptr, {false, QStringLiteral("ignored")});
            ui->configure_button(button, {false, QStringLiteral("busy")});
        });
        QTRY_VERIFY(!button->isEnabled());
        // Checked without a further wait, so the disabled state and the text must arrive in the
        // same posted change.
        QCOMPARE(button->text(), QStringLiteral("busy"));
        // An empty text option changes the enabled state alone; the caption set by the worker
        // stays.
        ui->configure_button(button, {true, std::nullopt});
        QVERIFY(button->isEnabled());
        QCOMPARE(button->text(), QStringLiteral("busy"));
        ui->configure_button(nullptr, {true, QStringLiteral("x")}); // does nothing, posts nothing
        QCOMPARE(window.lines().size(), 1);
    }

    void shouldInterleaveTasksAtTheirWaits()
    {
        AppWindow window;
        Narration *narration = &window.app->narration();
        window.app->loop().submit([narration] { return logged_wait(narration, QStringLiteral("slow"), 400); });
        window.app->loop().submit([narration] { return logged_wait(narration, QStringLiteral("fast"), 50); });
        // The ready line and two lines from each task. Run one after the other, the tasks would
        // log "slow end" before "fast start"; here the 50 ms wait ends well inside the 400 ms one.
        QTRY_COMPARE(window.lines().size(), 5);
        QCOMPARE(window.lines().mid(1),
                 (QStringList{QStringLiteral("slow start"), QStringLiteral("fast start"), QStringLiteral("fast end"),
                              QStringLiteral("slow end")}));
    }
};

// Creates a QApplication, which the widgets in these cases need; the GUI-less variant of this
// macro would not do.
QTEST_MAIN(AppFrameTest)
#include "tst_app_frame.moc"
