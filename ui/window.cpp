// SPDX-License-Identifier: MIT
#include "ui/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QTreeWidget>

Window::Window(QMainWindow *root, Narrator &narrator, const QFont &field_label_font, QObject *parent)
    : QObject(parent), root_(root), narrator_(narrator), field_label_font_(field_label_font)
{
    root_->setWindowTitle(t(QStringLiteral("title")));
    root_->resize(900, 650);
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

QString Window::button_busy_text(const QPushButton *button) const
{
    if (button == btn_send_all)
        return t(QStringLiteral("btn_send_all_busy"));
    return t(QStringLiteral("btn_sending"));
}

QString Window::button_default_text(const QPushButton *button) const
{
    if (button == btn_send_all)
        return t(QStringLiteral("btn_send_all"));
    if (button == btn_apply_bt)
        return t(QStringLiteral("btn_apply_bt"));
    return t(QStringLiteral("btn_send"));
}

QList<QPushButton *> Window::action_buttons() const
{
    return {btn_row1, btn_row2, btn_row3, btn_send_all, btn_apply_bt};
}

QPushButton *Window::button_of(Requester requester) const
{
    const QList<QPushButton *> buttons = action_buttons();
    return requester >= 0 && requester < buttons.size() ? buttons[requester] : nullptr;
}

Requester Window::requester_of(const QPushButton *button) const
{
    const qsizetype index = action_buttons().indexOf(button);
    return index < 0 ? no_requester : Requester(index);
}

void Window::show_busy(Requester requester)
{
    QPushButton *button = button_of(requester);
    configure_button(button, {false, button_busy_text(button)});
}

void Window::show_idle(Requester requester)
{
    // The idle label in the language current now.
    QPushButton *button = button_of(requester);
    configure_button(button, {true, button_default_text(button)});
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
    // The topmost selected row, whatever order the rows were clicked in.
    for (int i = 0; i < device_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = device_list->topLevelItem(i);
        if (item->isSelected())
            return item->text(0);
    }
    warn(QStringLiteral("warn_select"));
    return std::nullopt;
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

void Window::warn(const QString &text_key)
{
    QMessageBox::warning(root_, t(QStringLiteral("warn_title")), t(text_key));
}
