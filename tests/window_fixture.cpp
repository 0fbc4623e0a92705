// SPDX-License-Identifier: MIT
#include "window_fixture.h"

#include "app/app.h"
#include "app/texts.h"
#include "rules/command_set.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

// Works the application's window from a test and reads the outcome back from its log text and its
// buttons' enabled state. A scan is measured in log lines: Refresh is clicked and one more ending
// line is awaited. A delivery is measured on its button: press_to_send selects a device row, fills
// the fields and clicks, and deliver_from compares a BusyWatch's counters from before and after.
// The waits run the Qt event loop, so a QApplication must exist. A failed QVERIFY2 returns only
// from the function it stands in, so callers of such helpers ask QTest::currentTestFailed() before
// going on.
AppWindow::AppWindow() : app(std::make_unique<App>()), root(&app->window())
{
    root->show();
}

AppWindow::~AppWindow()
{
    // A test that failed halfway returns with its scan or delivery still running. Left to go on
    // after the App is gone, it would still be talking to the simulated BlueZ (a discovery, a link)
    // when the next test starts from a fresh one, and that test would meet what it left.
    QElapsedTimer waited;
    waited.start();
    // qWait runs the event loop, without which neither log nor buttons could change. After 30
    // seconds the wait gives up, so a stuck delivery cannot hang the test run.
    while (waited.elapsed() < 30000 && !idle())
        QTest::qWait(50);
}

bool AppWindow::idle() const
{
    const QStringList all = lines();
    const WindowWidgets widgets = widgets_of(*app);
    const bool deliveries_over = widgets.btn_row1->isEnabled() && widgets.btn_row2->isEnabled()
        && widgets.btn_row3->isEnabled() && widgets.btn_send_all->isEnabled() && widgets.btn_apply_bt->isEnabled();
    // Two scans begun and one ended means one is still running; a log without scans compares 0
    // with 0 and counts as idle.
    return deliveries_over && scan_beginnings(all) == scan_endings(all);
}

QStringList AppWindow::raw_lines() const
{
    QStringList all = widgets_of(*app).log_area->toPlainText().split(u'\n');
    // Text ending in a newline splits into one empty string too many: "a\nb\n" gives "a", "b" and
    // "". An empty log gives a single empty string, so it comes out here as an empty list.
    if (!all.isEmpty() && all.constLast().isEmpty())
        all.removeLast();
    return all;
}

QStringList AppWindow::lines() const
{
    // Anchored at the start, so only a leading stamp goes: "[12:34:56] x" becomes "x", and a line
    // without one stays whole.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    QStringList out;
    for (QString line : raw_lines())
        out.append(line.remove(stamp));
    return out;
}

void AppWindow::scan(int limit_ms)
{
    // Counted before the click because the log may still hold earlier scans: after two endings,
    // the wait is for a third.
    const int ended = scan_endings(lines());
    widgets_of(*app).btn_refresh->click();
    QTRY_COMPARE_WITH_TIMEOUT(scan_endings(lines()), ended + 1, limit_ms);
}

namespace {

// The lines that start with the text of `key` up to its first placeholder, in either language.
int lines_starting_with(const QStringList &lines, TextKey key)
{
    const Texts texts;
    QStringList starts;
    for (const Lang lang : {Lang::en, Lang::zh}) {
        const QString text = texts.raw(lang, key);
        // A text without a placeholder gives -1 here, and left(-1) keeps the whole text. A text
        // that opened with a placeholder would leave an empty start, which matches every line, so
        // the keys passed in must begin with fixed words.
        starts.append(text.left(text.indexOf(u'{')));
    }
    return int(std::count_if(lines.cbegin(), lines.cend(), [&starts](const QString &line) {
        // any_of counts a line once even when the starts of both languages match it.
        return std::any_of(starts.cbegin(), starts.cend(),
                           [&line](const QString &start) { return line.startsWith(start); });
    }));
}

} // namespace

int scan_beginnings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_scanning);
}

int scan_endings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_scan_done) + lines_starting_with(lines, TextKey::log_scan_fail);
}

int delivery_endings(const QStringList &lines)
{
    return lines_starting_with(lines, TextKey::log_done) + lines_starting_with(lines, TextKey::log_fail);
}

BusyWatch::BusyWatch(QPushButton *button) : button_(button)
{
    // The filter and the destructor both use the bare pointer, so the button must outlive the
    // watch.
    button_->installEventFilter(this);
    pulse_.setInterval(10);
    QObject::connect(&pulse_, &QTimer::timeout, this, [this] {
        if (!button_->isEnabled())
            ++ticks_while_busy;
    });
    pulse_.start();
    // A watch may begin while the button is already disabled. That stretch is timed from now on,
    // but `disabled` stays 0 because no change was seen.
    if (!button_->isEnabled())
        busy_since_.start();
}

BusyWatch::~BusyWatch()
{
    button_->removeEventFilter(this);
}

bool BusyWatch::eventFilter(QObject *, QEvent *event)
{
    // Qt sends EnabledChange after the state has changed, so isEnabled() already tells the new
    // one.
    if (event->type() == QEvent::EnabledChange) {
        if (button_->isEnabled()) {
            ++enabled;
            if (busy_since_.isValid())
                longest_busy_ms = std::max(longest_busy_ms, busy_since_.elapsed());
            busy_since_.invalidate();
        } else {
            ++disabled;
            busy_since_.start();
        }
    }
    // False passes the event on, so the button still handles it.
    return false;
}

namespace {

// The row entries that make `command`: the command word before the first "&", the value after it.
void fill_row(QLineEdit *cmd, QLineEdit *val, const QString &command)
{
    // Only the first "&" splits: "SETMAXVOL&24" fills in "SETMAXVOL" and "24", and later ones stay
    // in the value. A command without "&" goes whole into the value field.
    const qsizetype separator = command.indexOf(u'&');
    cmd->setText(separator < 0 ? QString() : command.first(separator));
    val->setText(separator < 0 ? command : command.sliced(separator + 1));
    // Reads the fields back instead of reusing the strings, so text that a line edit altered is
    // noticed too.
    QVERIFY2(build_command(cmd->text(), val->text()) == command,
             qPrintable(QStringLiteral("a row cannot send \"%1\"").arg(command)));
}

// The update form's fields that make `commands`.
void fill_update_form(const WindowWidgets &widgets, const QStringList &commands)
{
    QString name;
    QString volume;
    QString pin;
    bool use_pin = false;
    for (const QString &command : commands) {
        const QString word = command.section(u'&', 0, 0);
        const QString value = command.section(u'&', 1);
        if (word == QStringLiteral("BTNAME"))
            name = value;
        else if (word == QStringLiteral("SETMAXVOL"))
            volume = value;
        else if (word == QStringLiteral("BTPIN0"))
            use_pin = true;
        else if (word == QStringLiteral("BTPIN"))
            pin = value;
    }
    widgets.ent_bt_name->setText(name);
    widgets.ent_max_volume->setText(volume);
    widgets.chk_use_pin->setChecked(use_pin);
    if (use_pin)
        widgets.ent_quick_pin->setText(pin);
    const UpdateCommands made = build_update_commands(name, volume, use_pin, widgets.ent_quick_pin->text());
    // A command word the loop does not know sets no field; it shows up here, where the built list
    // must equal the wanted one, order included.
    QVERIFY2(made.commands == commands,
             qPrintable(QStringLiteral("the update form cannot send: %1").arg(commands.join(u' '))));
}

} // namespace

namespace {
bool rows_added_by_hand = true;
} // namespace

void set_rows_added_by_hand(bool allowed)
{
    rows_added_by_hand = allowed;
}

void press_to_send(const App &app, QPushButton *button, const QString &address, const QStringList &commands)
{
    const WindowWidgets widgets = widgets_of(app);
    QTreeWidget *list = widgets.device_list;
    QTreeWidgetItem *row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && row == nullptr; ++i) {
        if (list->topLevelItem(i)->text(0) == address)
            row = list->topLevelItem(i);
    }
    if (row == nullptr) {
        QVERIFY2(rows_added_by_hand, qPrintable(QStringLiteral("no scan listed %1").arg(address)));
        row = new QTreeWidgetItem({address, QString(), QString()});
        list->addTopLevelItem(row);
    }
    list->clearSelection();
    row->setSelected(true);

    const QList<QPushButton *> row_buttons{widgets.btn_row1, widgets.btn_row2, widgets.btn_row3};
    const QList<QLineEdit *> cmds{widgets.ent_cmd1, widgets.ent_cmd2, widgets.ent_cmd3};
    const QList<QLineEdit *> vals{widgets.ent_val1, widgets.ent_val2, widgets.ent_val3};
    if (const qsizetype n = row_buttons.indexOf(button); n >= 0) {
        QVERIFY2(commands.size() == 1, "a row sends one command");
        fill_row(cmds[n], vals[n], commands.first());
    } else if (button == widgets.btn_send_all) {
        QVERIFY2(!commands.isEmpty() && commands.size() <= 3, "send-all sends one to three commands");
        for (qsizetype i = 0; i < 3; ++i) {
            if (i < commands.size()) {
                fill_row(cmds[i], vals[i], commands[i]);
            } else {
                cmds[i]->clear();
                vals[i]->clear();
            }
        }
    } else {
        QVERIFY2(button == widgets.btn_apply_bt, "not an action button");
        fill_update_form(widgets, commands);
    }
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(button->isEnabled(), "a busy button cannot be pressed");
    button->click();
}

void deliver_from(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands,
                  int limit_ms, BusyWatch *watch)
{
    std::unique_ptr<BusyWatch> own;
    if (watch == nullptr) {
        own = std::make_unique<BusyWatch>(button);
        watch = own.get();
    }
    // Taken before the press, since a caller's watch may carry counts from earlier deliveries:
    // with `enabled` at 2, the wait is for 3.
    const int disabled = watch->disabled;
    const int enabled = watch->enabled;
    press_to_send(window, button, address, commands);
    if (QTest::currentTestFailed())
        return;
    // The button comes back after the delivery's last line is in the log.
    QTRY_COMPARE_WITH_TIMEOUT(watch->enabled, enabled + 1, limit_ms);
    QCOMPARE(watch->disabled, disabled + 1);
}

QString lines_mismatch(const QStringList &actual, const QStringList &expected)
{
    const QString ellipsis = QStringLiteral("…");
    const auto matches = [&](const QString &line, const QString &want) {
        if (!want.endsWith(ellipsis))
            return line == want;
        // "failed: …" accepts "failed: x" but not "failed: " alone.
        const QString prefix = want.chopped(ellipsis.size());
        return line.startsWith(prefix) && line.size() > prefix.size();
    };
    QString first_difference;
    for (qsizetype i = 0; i < std::max(actual.size(), expected.size()) && first_difference.isEmpty(); ++i) {
        if (i >= actual.size() || i >= expected.size() || !matches(actual[i], expected[i]))
            first_difference = QStringLiteral("line %1").arg(i + 1);
    }
    if (first_difference.isEmpty())
        return {};
    // One arg() call fills all three places at once, so a "%1" inside a log line is not taken for
    // a placeholder.
    return QStringLiteral("%1 differs\nactual:\n  %2\nexpected:\n  %3")
        .arg(first_difference, actual.join(QStringLiteral("\n  ")), expected.join(QStringLiteral("\n  ")));
}

QMessageBox *power_question(const AppWindow &window)
{
    auto *box = window.root->findChild<QMessageBox *>(QStringLiteral("power_question"));
    return box != nullptr && box->isVisible() ? box : nullptr;
}

QString capture_warning(const std::function<void()> &action)
{
    QString seen;
    QTimer poll;
    poll.setInterval(10);
    // A modal box runs its own event loop inside `action`, which does not return until the box
    // closes. The timer fires in that loop, so it has to be started beforehand.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = box->windowTitle() + u'|' + box->text();
            box->close();
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}
