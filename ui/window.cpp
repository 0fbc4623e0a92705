// SPDX-License-Identifier: MIT
#include "ui/window.h"

#include "ui/selection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTreeWidget>

Window::Window(Narrator &narrator, QWidget *parent)
    : QMainWindow(parent), narrator_(narrator),
      // An independent copy: later changes to the application font do not reach the field labels.
      field_label_font_(QGuiApplication::font())
{
    setWindowTitle(t(TextKey::title));
    resize(900, 650);
}

QString Window::lang_var() const
{
    return lang_menu->currentText();
}

bool Window::use_pin_var() const
{
    return chk_use_pin->isChecked();
}

void Window::configure_button(QPushButton *button, const ButtonChange &changes)
{
    if (button == nullptr)
        return;
    auto apply = [button, changes] {
        if (changes.enabled)
            button->setEnabled(*changes.enabled);
        if (changes.text)
            button->setText(*changes.text);
    };
    if (QThread::currentThread() != button->thread()) {
        narrator_.post(button, apply);
        return;
    }
    apply();
}

QPushButton *Window::action_button(ActionButton button) const
{
    switch (button) {
    case ActionButton::row1:
    case ActionButton::row2:
    case ActionButton::row3:
        return command_rows[int(button) - int(ActionButton::row1)].btn_row;
    case ActionButton::send_all:
        return btn_send_all;
    case ActionButton::apply_bt:
        return btn_apply_bt;
    }
    return nullptr;
}

QString Window::button_busy_text(ActionButton button) const
{
    if (button == ActionButton::send_all)
        return t(TextKey::btn_send_all_busy);
    return t(TextKey::btn_sending);
}

QString Window::button_default_text(ActionButton button) const
{
    if (button == ActionButton::send_all)
        return t(TextKey::btn_send_all);
    if (button == ActionButton::apply_bt)
        return t(TextKey::btn_apply_bt);
    return t(TextKey::btn_send);
}

void Window::show_busy(ActionButton button)
{
    configure_button(action_button(button), {false, button_busy_text(button)});
}

void Window::show_idle(ActionButton button)
{
    // The idle label in the language current now.
    configure_button(action_button(button), {true, button_default_text(button)});
}

void Window::refill_device_list(const QList<DeviceRow> &rows)
{
    device_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const DeviceRow &row : rows) {
        auto *item = new QTreeWidgetItem({row.address, QString::number(row.rssi), row.name});
        item->setTextAlignment(1, Qt::AlignCenter);
        items.append(item);
    }
    device_list->addTopLevelItems(items);
}

std::optional<QString> Window::get_selected_address()
{
    return selected_address(*device_list, this, narrator_);
}

void Window::append_to_log(const QString &text)
{
    // One insertion: the document and its layout change once for all the lines.
    QTextCursor end(log_area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    // Always show the newest line, even when the user has scrolled up.
    QScrollBar *bar = log_area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void Window::offer_power_on(const UserRequest &request)
{
    if (power_question)
        return;
    auto *box = new QMessageBox(QMessageBox::Question, t(TextKey::ask_power_title), t(TextKey::ask_power_text),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("power_question"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *switch_on = box->addButton(t(TextKey::btn_switch_on), QMessageBox::AcceptRole);
    switch_on->setObjectName(QStringLiteral("btn_switch_on"));
    QPushButton *cancel = box->addButton(t(TextKey::btn_cancel), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    // Switching on changes this computer: Enter alone does not do it.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, switch_on, request] {
        // Answered: the next request found with Bluetooth off asks again.
        power_question.clear();
        if (box->clickedButton() == switch_on) {
            UserRequest again = request;
            again.switch_on_first = true;
            Q_EMIT requested(again);
        }
    });
    power_question = box;
    // Modal to the window without a nested event loop: the log keeps filling meanwhile.
    box->open();
}
