// SPDX-License-Identifier: MIT
#pragma once

// The real App's window as a user drives it: its log read back, Refresh pressed until the scan
// ends, a unit listed and selected, the fields behind an action button filled and the button
// pressed, a button watched through deliveries, a warning box caught. What the window talks to
// (the simulated BlueZ, the bed) is the fixture of its own.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

class QMessageBox;

class App;
class QEvent;
class QPushButton;
class Window;

// The real App with its window shown.
struct AppWindow
{
    AppWindow();
    ~AppWindow();
    std::unique_ptr<App> app;
    Window *root = nullptr; // the App's window

    // Log lines without their "[HH:MM:SS] " stamps.
    [[nodiscard]] QStringList lines() const;
    [[nodiscard]] QStringList raw_lines() const;
    // Presses Refresh and waits until the scan has ended, its last line logged. Fails the current
    // test when it does not end within `limit_ms`.
    void scan(int limit_ms = 20000);
    // No scan or delivery of this window is running.
    [[nodiscard]] bool idle() const;
};

// How many scans began in `lines`, in either language.
[[nodiscard]] int scan_beginnings(const QStringList &lines);
// How many scans ended in `lines`: each ends with its count line or its failure line, in either
// language.
[[nodiscard]] int scan_endings(const QStringList &lines);
// How many deliveries ended in `lines` with their completion line or their failure line, in either
// language (a delivery whose release fails after completing shows both).
[[nodiscard]] int delivery_endings(const QStringList &lines);

// Watches one action button through deliveries: how often it is disabled and enabled again, and how
// often a timer on the UI thread fires while it is disabled, which shows that the window answered
// meanwhile.
class BusyWatch : public QObject
{
public:
    explicit BusyWatch(QPushButton *button);
    ~BusyWatch() override;
    int disabled = 0;
    int enabled = 0;
    int ticks_while_busy = 0;
    qint64 longest_busy_ms = 0; // the longest stretch the button stayed disabled

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *button_;
    QTimer pulse_;
    QElapsedTimer busy_since_;
};

// Does what a user does to send `commands` to `address` with `button`: lists the unit in the device
// list as a scan would (unless it is there already, or rows added by hand are off: then a unit no
// scan listed fails the current test) and selects it alone, fills the fields behind
// the button (its row; the three rows for send-all; the update form) and presses it. Returns at
// once. Fails the current test when the button cannot send exactly these commands (a row sends one;
// the update form sends what its fields make).
void press_to_send(const App &app, QPushButton *button, const QString &address, const QStringList &commands);
// Whether press_to_send may add a row that no scan listed (on by default). The real BlueZ bed's
// controllers report the unit's strength, so its cases select only what a scan listed.
void set_rows_added_by_hand(bool allowed);
inline void press_to_send(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands)
{
    press_to_send(*window.app, button, address, commands);
}

// press_to_send, then waits until the delivery has ended: its last line logged and the button back.
// Fails the current test on timeout, or when the button was not disabled once and enabled again.
void deliver_from(AppWindow &window, QPushButton *button, const QString &address, const QStringList &commands,
                  int limit_ms = 40000, BusyWatch *watch = nullptr);

// Compares log lines with what is expected; an expected line ending in "…" stands for any line that
// starts with the text before it and goes on after it (a failure text of the platform). Returns ""
// when they match, else both lists and the first difference.
[[nodiscard]] QString lines_mismatch(const QStringList &actual, const QStringList &expected);

// Runs `action`, which opens a modal warning box; returns "title|text" of that box after closing it,
// or "" when no box appeared.
QString capture_warning(const std::function<void()> &action);

// The question whether to switch this computer's Bluetooth on, while the window shows it; else null.
QMessageBox *power_question(const AppWindow &window);
