// SPDX-License-Identifier: MIT
// The window: its initial state, layout under resizing, the user actions' refusals, the PIN box and
// the language switch, and the colours the window draws on a dark desktop, with the real App against
// the simulated BlueZ.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <cmath>

namespace {

// Address of the unit that every test starts with. The tests use it to build the unit's simulator
// path, to look up its name there and to recognise its row in the first column of the list.
const QString unit = QStringLiteral("AA:BB:CC:00:00:01");

// The five buttons that start a delivery, in one list so that a check can cover them all. The
// refresh button is left out because it only scans.
QList<QPushButton *> action_buttons(const App &app)
{
    return {widgets_of(app).btn_row1, widgets_of(app).btn_row2, widgets_of(app).btn_row3, widgets_of(app).btn_send_all,
            widgets_of(app).btn_apply_bt};
}

// Brings the window to the state most delivery tests need: a finished scan with the single listed
// unit selected. It suits only tests with one simulated unit, since the count must be exactly 1.
// The count is checked before topLevelItem(0) is used, because an empty list would give a null
// item there.
void scan_and_select(AppWindow &window)
{
    window.scan();
    QCOMPARE(widgets_of(*window.app).device_list->topLevelItemCount(), 1);
    widgets_of(*window.app).device_list->topLevelItem(0)->setSelected(true);
}

// Resizes the window and returns once its layout has taken the new size.
void resize_settled(AppWindow &window, QSize size)
{
    // The new size alone is not enough for a test that reads child heights. Layout requests still
    // waiting in the event queue are delivered as well, so that heights read after the return
    // belong to the new size.
    window.root->resize(size);
    QTRY_COMPARE(window.root->size(), size);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Picks a language by its visible text. On a box that can't be edited, setCurrentText leaves the
// choice alone when no entry matches, and the relabelling call below is then skipped.
void choose_language(App &app, const QString &choice)
{
    widgets_of(app).lang_menu->setCurrentText(choice);
    // Picking the current choice again still relabels the window.
    if (widgets_of(app).lang_menu->currentText() == choice)
        app.window().on_language_change();
}

// A desktop in a dark style: light text on dark grounds, as GNOME's dark style, KDE's Breeze Dark or
// Qt's own dark colour scheme hand the window.
QPalette dark_palette()
{
    QPalette dark;
    const auto set = [&dark](QPalette::ColorRole role, const char *colour, const char *disabled) {
        dark.setColor(QPalette::Active, role, QColor(QLatin1String(colour)));
        dark.setColor(QPalette::Inactive, role, QColor(QLatin1String(colour)));
        dark.setColor(QPalette::Disabled, role, QColor(QLatin1String(disabled)));
    };
    set(QPalette::Window, "#353535", "#353535");
    set(QPalette::WindowText, "#eeeeec", "#8b8e8f");
    set(QPalette::Base, "#2d2d2d", "#323232");
    set(QPalette::AlternateBase, "#353535", "#353535");
    set(QPalette::Text, "#eeeeec", "#8b8e8f");
    set(QPalette::PlaceholderText, "#a0a0a0", "#707070");
    set(QPalette::Button, "#454545", "#3a3a3a");
    set(QPalette::ButtonText, "#eeeeec", "#8b8e8f");
    set(QPalette::BrightText, "#ffffff", "#ffffff");
    set(QPalette::Highlight, "#15539e", "#2a2a2a");
    set(QPalette::HighlightedText, "#ffffff", "#8b8e8f");
    set(QPalette::ToolTipBase, "#353535", "#353535");
    set(QPalette::ToolTipText, "#eeeeec", "#8b8e8f");
    set(QPalette::Light, "#5a5a5a", "#5a5a5a");
    set(QPalette::Midlight, "#4a4a4a", "#4a4a4a");
    set(QPalette::Mid, "#2a2a2a", "#2a2a2a");
    set(QPalette::Dark, "#1e1e1e", "#1e1e1e");
    set(QPalette::Shadow, "#000000", "#000000");
    set(QPalette::Link, "#8ab4f8", "#8ab4f8");
    return dark;
}

// WCAG 2 relative luminance and contrast ratio.
double luminance(QColor colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a widget drew: its ground (the colour most of its pixels have) and its ink (the pixel that
// stands out from the ground the most, which a glyph's stem reaches whole).
struct Drawn
{
    QColor ground;
    QColor ink;
};

Drawn drawn(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            ground = it.key(), most = it.value();
    QColor ink(ground);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(QColor(it.key()), QColor(ground)) > contrast(ink, QColor(ground)))
            ink = QColor(it.key());
    return {QColor(ground), ink};
}

// Whether `colour` is drawn somewhere in the image.
bool draws(const QImage &image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) | 0xff000000u) == colour.rgb())
                return true;
    return false;
}

} // namespace

class WindowTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test and again before each data row. The base class's init
    // comes first, then the unit is added to the simulator. Its strength of -50 is above the
    // list's limit of -70, so a scan shows it.
    void init()
    {
        SimulatorTest::init();
        sim->add_device(unit, QStringLiteral("Audio Unit"), -50);
    }

    void shouldStartInEnglishWithDefaultFields()
    {
        AppWindow window;
        const App &app = *window.app;
        QCOMPARE(window.root->size(), QSize(900, 650));
        QCOMPARE(app.window().lang_var(), QStringLiteral("English"));
        QCOMPARE(widgets_of(app).lang_menu->count(), 2);
        QCOMPARE(widgets_of(app).lang_menu->itemText(1), QString::fromUtf8("中文"));
        QVERIFY(!widgets_of(app).lang_menu->isEditable());
        QCOMPARE(widgets_of(app).ent_bt_name->text(), QStringLiteral("BGM SYSTEM"));
        QCOMPARE(widgets_of(app).ent_max_volume->text(), QStringLiteral("22"));
        QVERIFY(app.window().use_pin_var());
        // The PIN is on by default. isVisible is true only when the parents are shown too, so the
        // next check also needs the window to be on screen.
        QVERIFY(widgets_of(app).ent_quick_pin->isVisible());
        QCOMPARE(widgets_of(app).ent_quick_pin->text(), QStringLiteral("2957"));
        for (const QLineEdit *entry : {widgets_of(app).ent_cmd1, widgets_of(app).ent_cmd2, widgets_of(app).ent_cmd3,
                                       widgets_of(app).ent_val1, widgets_of(app).ent_val2, widgets_of(app).ent_val3})
            QVERIFY(entry->text().isEmpty());
        // The buttons are enabled even though nothing is selected yet. A missing selection is
        // refused at the click, with a warning.
        for (const QPushButton *button : action_buttons(app))
            QVERIFY(button->isEnabled());
        QCOMPARE(widgets_of(app).btn_row1->text(), QStringLiteral("Send"));
        QCOMPARE(widgets_of(app).btn_send_all->text(), QStringLiteral("Connect and Send All 3"));
        QCOMPARE(widgets_of(app).btn_apply_bt->text(), QStringLiteral("Send Name, Pairing and Restart"));
        QCOMPARE(widgets_of(app).device_list->columnCount(), 3);
        QCOMPARE(widgets_of(app).device_list->headerItem()->text(1), QStringLiteral("Signal (dBm)"));
        QCOMPARE(widgets_of(app).device_list->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(widgets_of(app).device_list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QVERIFY(!widgets_of(app).log_area->isReadOnly());
        QCOMPARE(app.window().field_label_font(), widgets_of(app).lbl_bt_name->font());
        QCOMPARE(widgets_of(app).btn_send_all->font().pointSize(), 12);
        QCOMPARE(widgets_of(app).btn_apply_bt->font().pointSize(), 11);
        QVERIFY(widgets_of(app).btn_apply_bt->font().bold());
        // Every control is found by its name.
        for (const char *name :
             {"lbl_lang", "lang_menu", "frame_list", "device_list", "btn_refresh", "frame_cmd", "frame_bt",
              "frame_manual", "ent_bt_name", "ent_max_volume", "chk_use_pin", "ent_quick_pin", "btn_apply_bt",
              "ent_cmd2", "ent_val3", "btn_row1", "btn_send_all", "log_area"})
            QVERIFY2(window.root->findChild<QWidget *>(QString::fromLatin1(name)) != nullptr, name);
    }

    // Compares the real focus chain with the reading order of the window: language, device list,
    // update pane, the three command rows, send-all and finally the log.
    void shouldTabFromTopToBottomAndLeftToRight()
    {
        AppWindow window;
        const App &app = *window.app;
        const QList<QWidget *> expected = {
            widgets_of(app).lang_menu,     widgets_of(app).device_list,    widgets_of(app).btn_refresh,
            widgets_of(app).ent_bt_name,   widgets_of(app).ent_max_volume, widgets_of(app).chk_use_pin,
            widgets_of(app).ent_quick_pin, widgets_of(app).btn_apply_bt,   widgets_of(app).ent_cmd1,
            widgets_of(app).ent_val1,      widgets_of(app).btn_row1,       widgets_of(app).ent_cmd2,
            widgets_of(app).ent_val2,      widgets_of(app).btn_row2,       widgets_of(app).ent_cmd3,
            widgets_of(app).ent_val3,      widgets_of(app).btn_row3,       widgets_of(app).btn_send_all,
            widgets_of(app).log_area};
        QList<QWidget *> seen;
        QWidget *widget = widgets_of(app).lang_menu;
        // The focus chain is a ring that also holds widgets outside the expected list, such as
        // labels, so those are stepped over. The walk ends when all 19 expected controls have been
        // seen. The limit of 200 steps ends it when one is absent from the ring, and the
        // comparison then fails instead of the loop running forever.
        for (int i = 0; i < 200 && seen.size() < expected.size(); ++i) {
            if (expected.contains(widget) && !seen.contains(widget))
                seen.append(widget);
            widget = widget->nextInFocusChain();
        }
        QCOMPARE(seen, expected);
        // Every control speaks a name from the catalogue.
        for (QWidget *control : expected)
            QVERIFY2(!control->accessibleName().isEmpty() || qobject_cast<QPlainTextEdit *>(control),
                     qPrintable(control->objectName()));
        // The buddy link lets the label's shortcut key move the focus to the entry.
        QCOMPARE(widgets_of(app).lbl_bt_name->buddy(), widgets_of(app).ent_bt_name);
    }

    // Measures growth rather than absolute sizes. The window goes from 900x900 to 1300x1100; the
    // list and the log must gain the same height, the command frame must gain none, and the two
    // panes must share the added width.
    void shouldShareExtraSpaceEqually()
    {
        AppWindow window;
        const App &app = *window.app;
        // The first resize has to settle before the starting sizes are read, or its own changes
        // would be counted as growth.
        resize_settled(window, {900, 900});
        const int list_before = widgets_of(app).frame_list->height();
        const int log_before = widgets_of(app).log_area->height();
        const int bt_before = widgets_of(app).frame_bt->width();
        const int manual_before = widgets_of(app).frame_manual->width();
        const int cmd_before = widgets_of(app).frame_cmd->height();
        window.root->resize(1300, 1100);
        QTRY_COMPARE(widgets_of(app).frame_list->height() - list_before,
                     widgets_of(app).log_area->height() - log_before);
        // Equal growth would also hold if neither had grown (0 equals 0), so real growth is
        // checked separately.
        QVERIFY(widgets_of(app).frame_list->height() > list_before);
        QCOMPARE(widgets_of(app).frame_cmd->height(), cmd_before);
        // One pixel of difference is allowed because an odd number of pixels can't be halved: 401
        // would split into 200 and 201.
        QVERIFY(qAbs((widgets_of(app).frame_bt->width() - bt_before)
                     - (widgets_of(app).frame_manual->width() - manual_before))
                <= 1);
        QVERIFY(widgets_of(app).frame_bt->width() > bt_before);
    }

    // At a height of 560 there is too little room for everything. The log drops below its size
    // hint while the device list still keeps its full hint height.
    void shouldLetTheLogGiveWayFirstWhenTooLow()
    {
        AppWindow window;
        const App &app = *window.app;
        resize_settled(window, {900, 900});
        const int list_tall = widgets_of(app).frame_list->height();
        window.root->resize(900, 560);
        QTRY_VERIFY(widgets_of(app).log_area->height() < widgets_of(app).log_area->sizeHint().height());
        QCOMPARE(widgets_of(app).frame_list->height(), widgets_of(app).frame_list->sizeHint().height());
        QVERIFY(list_tall >= widgets_of(app).frame_list->height());
    }

    // The rows hold object names, which the test looks up with findChild, so one body serves three
    // buttons.
    void shouldRefuseWithoutSelectionBeforeCheckingFields_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("update with bad volume") << "btn_apply_bt";
        QTest::newRow("send all") << "btn_send_all";
        QTest::newRow("row") << "btn_row1";
    }
    // No scan is run, so nothing can be selected. The volume of 99 is outside 8 to 30 in every
    // row, yet the warning must be about the selection, which shows that the selection is checked
    // first. Command 1 is filled so that the send buttons have something to send and can't stop
    // for that reason.
    void shouldRefuseWithoutSelectionBeforeCheckingFields()
    {
        QFETCH(QString, button);
        AppWindow window;
        widgets_of(*window.app).ent_max_volume->setText(QStringLiteral("99"));
        widgets_of(*window.app).ent_cmd1->setText(QStringLiteral("X"));
        const QString box = capture_warning([&] { window.root->findChild<QPushButton *>(button)->click(); });
        QCOMPARE(box, QStringLiteral("Notice|Please select a device from the list first."));
        // The one line is the greeting logged at the start. The refusal adds none, and no Connect
        // reaches the unit.
        QCOMPARE(window.lines().size(), 1);
        QVERIFY(sim->calls(Simulator::device_path(unit), QStringLiteral("Connect")).isEmpty());
    }

    void shouldRefuseBadFieldsWithTheirWarning_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("expected");
        // 31 is just above the upper limit of 30, and the PIN is good, so only the volume can
        // cause the refusal.
        QTest::newRow("bad volume") << "31" << "2957" << "Please enter a max volume from 8 to 30.";
        // Four characters, but one is a letter, so a check of the length alone would let it
        // through.
        QTest::newRow("bad pin") << "22" << "12a4" << "Please enter a 4-digit PIN.";
        // 7 is just below the lower limit of 8 and the PIN is a digit short. Only the volume
        // warning may appear.
        QTest::newRow("both bad: volume first") << "7" << "123" << "Please enter a max volume from 8 to 30.";
        // clang-format on
    }
    void shouldRefuseBadFieldsWithTheirWarning()
    {
        QFETCH(QString, volume);
        QFETCH(QString, pin);
        QFETCH(QString, expected);
        AppWindow window;
        scan_and_select(window);
        // Counted after the scan, so that lines logged by the scan are not taken for lines of the
        // refusal.
        const int lines_before = window.lines().size();
        widgets_of(*window.app).ent_max_volume->setText(volume);
        widgets_of(*window.app).ent_quick_pin->setText(pin);
        const QString box = capture_warning([&] { widgets_of(*window.app).btn_apply_bt->click(); });
        QCOMPARE(box, QStringLiteral("Notice|") + expected);
        QCOMPARE(window.lines().size(), lines_before);
        QVERIFY(widgets_of(*window.app).btn_apply_bt->isEnabled());
        // The fields keep what the user typed.
        QCOMPARE(widgets_of(*window.app).ent_max_volume->text(), volume);
        QCOMPARE(widgets_of(*window.app).ent_quick_pin->text(), pin);
    }

    // Text made only of spaces and ampersands counts as an empty command. The click ends at once
    // with a log line instead of a warning box, and the button stays enabled with its idle label.
    void shouldLogNothingToSendForEmptyRows()
    {
        AppWindow window;
        scan_and_select(window);
        widgets_of(*window.app).ent_cmd1->setText(QStringLiteral("  &&  "));
        widgets_of(*window.app).btn_row1->click();
        QCOMPARE(window.lines().last(), QStringLiteral("Nothing to send."));
        QVERIFY(widgets_of(*window.app).btn_row1->isEnabled());
        QCOMPARE(widgets_of(*window.app).btn_row1->text(), QStringLiteral("Send"));
        widgets_of(*window.app).btn_send_all->click();
        // One line comes from the row and one from send-all, which finds all three rows empty and
        // so reports once, not once per row.
        QCOMPARE(window.lines().filter(QStringLiteral("Nothing to send.")).size(), 2);
        QCOMPARE(widgets_of(*window.app).ent_cmd1->text(), QStringLiteral("  &&  "));
    }

    // Clearing the check box only hides the entry. The typed 1234 must still be there when the box
    // is checked again.
    void shouldHideAndShowThePinEntryKeepingItsText()
    {
        AppWindow window;
        App &app = *window.app;
        widgets_of(app).ent_quick_pin->setText(QStringLiteral("1234"));
        widgets_of(app).chk_use_pin->click();
        QVERIFY(!app.window().use_pin_var());
        QVERIFY(!widgets_of(app).ent_quick_pin->isVisible());
        widgets_of(app).chk_use_pin->click();
        QVERIFY(widgets_of(app).ent_quick_pin->isVisible());
        QCOMPARE(widgets_of(app).ent_quick_pin->text(), QStringLiteral("1234"));
    }

    // Goes from English to Chinese and back, sampling each kind of text: window title, labels,
    // frame titles, list headers, buttons and accessible names. The language entries themselves
    // are not translated.
    void shouldSwitchLanguageBothWays()
    {
        AppWindow window;
        App &app = *window.app;
        choose_language(app, QString::fromUtf8("中文"));
        QCOMPARE(window.root->windowTitle(), QString::fromUtf8("VELDRIX蓝牙配置工具"));
        QCOMPARE(widgets_of(app).lbl_lang->text(), QString::fromUtf8("语言:"));
        QCOMPARE(widgets_of(app).frame_list->title(), QString::fromUtf8("设备列表 (RSSI >= -70dB)"));
        QCOMPARE(widgets_of(app).device_list->headerItem()->text(0), QString::fromUtf8("MAC 地址 / UUID"));
        QCOMPARE(widgets_of(app).btn_refresh->text(), QString::fromUtf8("刷新附近设备"));
        QCOMPARE(widgets_of(app).frame_manual->title(), QString::fromUtf8("指令配置区"));
        QCOMPARE(widgets_of(app).lbl_max_volume->text(), QString::fromUtf8("最大音量 (8-30)"));
        QCOMPARE(widgets_of(app).chk_use_pin->text(), QString::fromUtf8("使用4位数字密码"));
        QCOMPARE(widgets_of(app).btn_row3->text(), QString::fromUtf8("发送"));
        QCOMPARE(widgets_of(app).btn_apply_bt->text(), QString::fromUtf8("发送名称、配对模式并重启"));
        QCOMPARE(widgets_of(app).ent_cmd1->accessibleName(), QString::fromUtf8("指令 1"));
        QCOMPARE(widgets_of(app).lang_menu->itemText(0), QStringLiteral("English"));
        QCOMPARE(window.lines().size(), 1); // old lines stay as they were
        QCOMPARE(window.lines().first(), QStringLiteral("Ready. Please refresh device list first."));
        // Nothing is selected, so the click is refused. This shows that messages made after the
        // switch use the new language, in both the title and the text of the box.
        const QString box = capture_warning([&] { widgets_of(app).btn_row1->click(); });
        QCOMPARE(box, QString::fromUtf8("提示|请先从列表中选择一个设备！"));
        choose_language(app, QStringLiteral("English"));
        QCOMPARE(window.root->windowTitle(), QStringLiteral("VELDRIX Bluetooth Config Tool"));
        QCOMPARE(widgets_of(app).btn_send_all->text(), QStringLiteral("Connect and Send All 3"));
        QCOMPARE(widgets_of(app).lbl_val->text(), QStringLiteral("Value"));
        QCOMPARE(widgets_of(app).ent_val2->accessibleName(), QStringLiteral("Value 2"));
    }

    void shouldDrawReadableColoursOnADarkDesktop_data()
    {
        // The widgets the window colours itself. The log keeps its light ground and picks its own ink
        // for it, which must read (WCAG AA for text: 4.5:1). The green buttons are drawn in exactly
        // their own pair whatever the desktop's, busy or not; that pair measures 1.85:1 and stays as it is.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("ground");
        QTest::addColumn<QString>("ink"); // "" where the program chooses it
        const QString log_ground = QStringLiteral("#f0f0f0");
        const QString button_ground = QStringLiteral("#4caf50");
        const QString button_label = QStringLiteral("#008000"); // "green"
        for (const QString &language : {QStringLiteral("English"), QString::fromUtf8("中文")}) {
            const QByteArray tag = language == QStringLiteral("English") ? "en " : "zh ";
            QTest::newRow(tag + "log") << language << QStringLiteral("log_area") << false << log_ground << QString();
            for (const QString &button : {QStringLiteral("btn_apply_bt"), QStringLiteral("btn_send_all")})
                for (const bool busy : {false, true})
                    QTest::newRow(tag + button.toLatin1() + (busy ? " busy" : ""))
                        << language << button << busy << button_ground << button_label;
        }
    }

    void shouldDrawReadableColoursOnADarkDesktop()
    {
        QFETCH(QString, language);
        QFETCH(QString, widget);
        QFETCH(bool, busy);
        QFETCH(QString, ground);
        QFETCH(QString, ink);
        const QPalette light = QApplication::palette();
        QApplication::setPalette(dark_palette());
        const auto restore = qScopeGuard([&light] { QApplication::setPalette(light); });
        AppWindow window;
        App &app = *window.app;
        choose_language(app, language);
        auto *target = window.root->findChild<QWidget *>(widget);
        QVERIFY(target != nullptr);
        auto *log = qobject_cast<QPlainTextEdit *>(target);
        if (log != nullptr) {
            window.scan(); // the ready line and a scan's lines, these in the chosen language
            QCOMPARE(window.lines().size(), 3);
        }
        if (busy)
            target->setEnabled(false); // as during a delivery
        // The window counts as idle again once its buttons are back.
        const auto back = qScopeGuard([target] { target->setEnabled(true); });
        // The log's lines are drawn on its viewport; a button draws its own ground and label. The
        // caret, which blinks, stays out of the pictures.
        widgets_of(app).lang_menu->setFocus();
        QWidget *drawing = log != nullptr ? log->viewport() : target;
        const QImage on_dark = drawing->grab().toImage();
        QApplication::setPalette(light);
        // Widgets with a style sheet take a new desktop palette when they are polished again.
        target->style()->unpolish(target);
        target->style()->polish(target);
        const QImage on_light = drawing->grab().toImage();
        const Drawn seen = drawn(on_dark);
        if (ink.isEmpty()) {
            QCOMPARE(seen.ground.name(), ground);
            const double ratio = contrast(seen.ink, seen.ground);
            QVERIFY2(
                ratio >= 4.5,
                qPrintable(
                    QStringLiteral("%1 on %2: %3:1").arg(seen.ink.name(), seen.ground.name()).arg(ratio, 0, 'f', 2)));
        } else {
            // The style shades the ground around its own colour; the label is the colour itself.
            QVERIFY2(draws(on_dark, QColor(ground)), qPrintable(widget + QStringLiteral(" draws no ") + ground));
            QVERIFY2(draws(on_dark, QColor(ink)), qPrintable(widget + QStringLiteral(" draws no ") + ink));
        }
        // No colour of the desktop's enters what the window colours itself.
        QVERIFY2(on_dark == on_light, "drawn differently on a dark desktop and on a light one");
    }

    void shouldListTheNewNameAtTheScanAfterTheUpdate_data()
    {
        // How bluetoothd tells of the new name that the next discovery hears.
        QTest::addColumn<QString>("way");
        // In the PropertiesChanged that carries the new strength, as bluetoothd does.
        QTest::newRow("together") << QStringLiteral("together");
        // The strength first, then the name in a PropertiesChanged of its own.
        QTest::newRow("after") << QStringLiteral("after");
    }
    void shouldListTheNewNameAtTheScanAfterTheUpdate()
    {
        // The unit takes the name sent by the update pane when it restarts (BTRESAT&, the last
        // command) and advertises it from then on; one Refresh shows it.
        QFETCH(QString, way);
        // Set before the window exists, so the chosen way already applies when the unit restarts
        // with its new name.
        sim->control(QStringLiteral("SetRenameWay"), {way});
        AppWindow window;
        App &app = *window.app;
        scan_and_select(window);
        QCOMPARE(widgets_of(app).device_list->topLevelItem(0)->text(2), QStringLiteral("Audio Unit"));
        widgets_of(app).ent_bt_name->setText(QStringLiteral("Hall 2"));
        // The watch must exist before the click, or it could miss the button being disabled and
        // enabled again.
        BusyWatch watch(widgets_of(app).btn_apply_bt);
        widgets_of(app).btn_apply_bt->click();
        // The button being enabled again marks the end of the delivery. Only then are the log and
        // the recorded writes complete enough to compare.
        QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 40000);
        QCOMPARE(window.lines().last(), QStringLiteral("Command(s) completed, disconnecting."));
        const QList<SimCall> writes = calls_named(sim->call_log(), QStringLiteral("WriteValue"));
        QVERIFY(!writes.isEmpty());
        // The order matters: the name has to be written before the restart command, because the
        // unit takes the name when it restarts.
        QCOMPARE(writes.first().args.value(0).toByteArray(), QByteArray("BTNAME&Hall 2"));
        QCOMPARE(writes.last().args.value(0).toByteArray(), QByteArray("BTRESAT&"));

        window.scan();
        // BlueZ learnt the name in this scan; the list must show it.
        QCOMPARE(sim->device_name(unit), QStringLiteral("Hall 2"));
        // The renamed unit must update its row, not add a second one for the same address.
        QCOMPARE(widgets_of(app).device_list->topLevelItemCount(), 1);
        QCOMPARE(widgets_of(app).device_list->topLevelItem(0)->text(0), unit);
        QCOMPARE(widgets_of(app).device_list->topLevelItem(0)->text(2), QStringLiteral("Hall 2"));
    }

    void shouldRelabelBusyButtonsByTheirRules()
    {
        // Two deliveries to two units run: send-all and a row. Switching language gives the busy
        // send-all its idle label at once, while the row keeps its busy label until its delivery ends.
        sim->add_device(QStringLiteral("AA:BB:CC:00:00:02"), QStringLiteral("Second Unit"), -55);
        AppWindow window;
        App &app = *window.app;
        window.scan();
        QCOMPARE(widgets_of(app).device_list->topLevelItemCount(), 2);
        // Both watches are set up before either click, so that each counts its button's changes
        // from the start.
        BusyWatch send_all(widgets_of(app).btn_send_all);
        BusyWatch row1(widgets_of(app).btn_row1);
        widgets_of(app).ent_cmd1->setText(QStringLiteral("VOL"));
        widgets_of(app).ent_val1->setText(QStringLiteral("5"));
        widgets_of(app).ent_cmd2->setText(QStringLiteral("MODE"));
        widgets_of(app).device_list->topLevelItem(0)->setSelected(true);
        widgets_of(app).btn_send_all->click();
        // The list allows several selected rows, and setSelected adds to them. Without this step
        // the first unit would stay selected for the row's delivery too.
        widgets_of(app).device_list->clearSelection();
        widgets_of(app).device_list->topLevelItem(1)->setSelected(true);
        widgets_of(app).btn_row1->click();
        // The language may be switched only while both deliveries are running, so the test waits
        // until both buttons have been disabled.
        QTRY_VERIFY_WITH_TIMEOUT(send_all.disabled == 1 && row1.disabled == 1, 10000);
        QCOMPARE(widgets_of(app).btn_send_all->text(), QStringLiteral("Processing..."));
        QCOMPARE(widgets_of(app).btn_row1->text(), QStringLiteral("Sending..."));
        choose_language(app, QString::fromUtf8("中文"));
        QCOMPARE(widgets_of(app).btn_send_all->text(), QString::fromUtf8("连接并连续发送3条"));
        // The idle label doesn't mean the delivery has ended: send-all stays disabled until it
        // has.
        QVERIFY(!widgets_of(app).btn_send_all->isEnabled());
        QCOMPARE(widgets_of(app).btn_row1->text(), QStringLiteral("Sending..."));
        // Each button must be enabled exactly once, when its own delivery ends. The row takes its
        // Chinese idle label at that point.
        QTRY_VERIFY_WITH_TIMEOUT(send_all.enabled == 1 && row1.enabled == 1, 30000);
        QCOMPARE(widgets_of(app).btn_send_all->text(), QString::fromUtf8("连接并连续发送3条"));
        QCOMPARE(widgets_of(app).btn_row1->text(), QString::fromUtf8("发送"));
        // Lines formed after the switch are Chinese.
        QCOMPARE(window.lines().filter(QString::fromUtf8("指令已执行完毕，正在断开连接。")).size(), 2);
    }
};

// Supplies main with an application object and runs the test slots. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
