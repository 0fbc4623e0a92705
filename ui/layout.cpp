// SPDX-License-Identifier: MIT
#include "ui/window.h"

#include "ui/actions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

namespace {

// Widths of entries, buttons and the selector are given in average characters.
int chars(const QWidget *widget, int count)
{
    return widget->fontMetrics().averageCharWidth() * count + 12;
}

// Heights of buttons are given in text lines.
int lines(const QWidget *widget, int count)
{
    return widget->fontMetrics().lineSpacing() * count + 10;
}

// A widget wrapped with outer margins, as a plain frame around it.
QWidget *with_margins(QWidget *inner, int left, int top, int right, int bottom)
{
    auto *outer = new QWidget;
    auto *layout = new QVBoxLayout(outer);
    layout->setContentsMargins(left, top, right, bottom);
    layout->addWidget(inner);
    return outer;
}

QPushButton *make_button(const QString &name, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(name);
    return button;
}

QLineEdit *make_entry(const QString &name, const QString &text = {})
{
    auto *entry = new QLineEdit;
    // No cap on what a field holds: a command is sent whole however long it is, and QLineEdit would
    // otherwise cut a pasted text at 32767 characters without a word.
    entry->setMaxLength(std::numeric_limits<int>::max());
    entry->setText(text);
    entry->setObjectName(name);
    return entry;
}

// A labelled pane: its caption, an inner margin of 10, and a grid at its top whose cells have
// margins of 5 left and right and 4 above and below, with column 1 taking the extra width.
struct Pane
{
    QGroupBox *frame;
    QVBoxLayout *layout;
    QGridLayout *grid;
};

Pane make_pane(const QString &name, const QString &caption)
{
    auto *frame = new QGroupBox(caption);
    frame->setObjectName(name);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    auto *grid_frame = new QFrame;
    auto *grid = new QGridLayout(grid_frame);
    grid->setContentsMargins(5, 4, 5, 4);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    layout->addWidget(grid_frame);
    layout->addStretch(1); // spare height sits between the grid and the pane's button
    return {frame, layout, grid};
}

// The green action button at the bottom of a pane, across its width.
QPushButton *add_pane_button(const Pane &pane, const QString &name, int point_size)
{
    QPushButton *button = make_button(name);
    // Both colours are the button's own, busy or not, whatever the desktop's palette.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: #4CAF50; color: green; }"));
    button->setFont(QFont(QStringLiteral("Arial"), point_size, QFont::Bold));
    button->setMinimumHeight(lines(button, 2));
    pane.layout->addWidget(with_margins(button, 5, 8, 5, 0));
    return button;
}

QLabel *make_field_label(const QString &name, const QFont &font)
{
    auto *label = new QLabel;
    label->setObjectName(name);
    label->setFont(font);
    return label;
}

// The log area asks for 12 text lines; the window takes its spare height from it first.
class LogArea final : public QPlainTextEdit
{
public:
    QSize sizeHint() const override
    {
        const int height = fontMetrics().lineSpacing() * 12 + 2 * frameWidth() + int(2 * document()->documentMargin());
        return {QPlainTextEdit::sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override
    {
        return {QPlainTextEdit::minimumSizeHint().width(), fontMetrics().lineSpacing() * 2};
    }
};

// The device list asks for six rows and no more; it has no scroll bars.
class DeviceListView final : public QTreeWidget
{
public:
    QSize sizeHint() const override
    {
        const int row = std::max(sizeHintForRow(0), fontMetrics().height() + 6);
        return {QTreeWidget::sizeHint().width(), header()->sizeHint().height() + 6 * row + 2 * frameWidth()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The columns start at 200, 80 and 200 pixels and all widen in that proportion with the list.
    void resizeEvent(QResizeEvent *event) override
    {
        QTreeWidget::resizeEvent(event);
        const int width = std::max(viewport()->width(), 480);
        const int mac = width * 200 / 480;
        const int rssi = width * 80 / 480;
        header()->resizeSection(0, mac);
        header()->resizeSection(1, rssi);
        header()->resizeSection(2, width - mac - rssi);
    }
};

} // namespace

void Window::setup_ui()
{
    auto *central = new QWidget;
    central->setObjectName(QStringLiteral("central"));
    auto *window = new QVBoxLayout(central);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    // Top to bottom; the device list frame and the log area share the spare height.
    window->addWidget(build_top_bar(), 0);
    window->addWidget(build_device_list_frame(), 1);
    window->addWidget(build_command_frame(), 0);
    window->addWidget(build_log_area(), 1);
    setCentralWidget(central);

    wire_actions();
    set_tab_order();
    apply_language();
    narrator_.log(t(TextKey::log_ready));
}

QWidget *Window::build_top_bar()
{
    // The language selector.
    auto *top_bar = new QFrame;
    top_bar->setObjectName(QStringLiteral("top_bar"));
    auto *top = new QHBoxLayout(top_bar);
    top->setContentsMargins(10, 8, 10, 0);
    top->setSpacing(6);
    lbl_lang = new QLabel(t(TextKey::lang_label));
    lbl_lang->setObjectName(QStringLiteral("lbl_lang"));
    lang_menu = new QComboBox;
    lang_menu->setObjectName(QStringLiteral("lang_menu"));
    lang_menu->setEditable(false);
    lang_menu->addItems({fixed_text::english.toString(), fixed_text::chinese.toString()});
    lang_menu->setMinimumContentsLength(10);
    lang_menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lbl_lang->setBuddy(lang_menu);
    top->addWidget(lbl_lang);
    top->addSpacing(6);
    top->addWidget(lang_menu);
    top->addStretch(1);
    return top_bar;
}

QWidget *Window::build_device_list_frame()
{
    frame_list = new QGroupBox(t(TextKey::frame_list));
    frame_list->setObjectName(QStringLiteral("frame_list"));
    auto *list_layout = new QVBoxLayout(frame_list);
    list_layout->setContentsMargins(10, 10, 10, 10);
    list_layout->setSpacing(0);
    device_list = new DeviceListView;
    device_list->setObjectName(QStringLiteral("device_list"));
    device_list->setColumnCount(3);
    device_list->setRootIsDecorated(false);
    device_list->setUniformRowHeights(true);
    device_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    device_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    device_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    device_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    device_list->header()->setDefaultAlignment(Qt::AlignCenter);
    device_list->header()->setStretchLastSection(false);
    device_list->header()->setSectionResizeMode(QHeaderView::Fixed);
    device_list->header()->resizeSection(0, 200);
    device_list->header()->resizeSection(1, 80);
    device_list->header()->resizeSection(2, 200);
    device_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    list_layout->addWidget(device_list, 1);
    btn_refresh = make_button(QStringLiteral("btn_refresh"));
    btn_refresh->setMinimumHeight(lines(btn_refresh, 2));
    list_layout->addSpacing(5);
    list_layout->addWidget(btn_refresh);
    list_layout->addSpacing(5);
    return with_margins(frame_list, 10, 5, 10, 5);
}

QWidget *Window::build_command_frame()
{
    // The Bluetooth info update pane and the manual command pane, side by side.
    frame_cmd = new QGroupBox(t(TextKey::frame_cmd));
    frame_cmd->setObjectName(QStringLiteral("frame_cmd"));
    auto *cmd_layout = new QHBoxLayout(frame_cmd);
    cmd_layout->setContentsMargins(10, 10, 10, 10);
    cmd_layout->setSpacing(12); // 6 to the right of one pane and 6 to the left of the other
    cmd_layout->addWidget(build_bt_pane(), 1);
    cmd_layout->addWidget(build_manual_pane(), 1);
    return with_margins(frame_cmd, 10, 5, 10, 5);
}

QGroupBox *Window::build_bt_pane()
{
    const Pane bt = make_pane(QStringLiteral("frame_bt"), t(TextKey::frame_bt));
    frame_bt = bt.frame;
    lbl_bt_name = make_field_label(QStringLiteral("lbl_bt_name"), field_label_font_);
    ent_bt_name = make_entry(QStringLiteral("ent_bt_name"), QStringLiteral("BGM SYSTEM"));
    ent_bt_name->setMinimumWidth(chars(ent_bt_name, 22));
    lbl_bt_name->setBuddy(ent_bt_name);
    lbl_max_volume = make_field_label(QStringLiteral("lbl_max_volume"), field_label_font_);
    ent_max_volume = make_entry(QStringLiteral("ent_max_volume"), QStringLiteral("22"));
    ent_max_volume->setFixedWidth(chars(ent_max_volume, 12));
    lbl_max_volume->setBuddy(ent_max_volume);
    chk_use_pin = new QCheckBox;
    chk_use_pin->setObjectName(QStringLiteral("chk_use_pin"));
    chk_use_pin->setChecked(true);
    ent_quick_pin = make_entry(QStringLiteral("ent_quick_pin"), QStringLiteral(VELDRIX_DEFAULT_PIN));
    ent_quick_pin->setFixedWidth(chars(ent_quick_pin, 12));
    bt.grid->addWidget(lbl_bt_name, 0, 0, Qt::AlignLeft);
    bt.grid->addWidget(ent_bt_name, 0, 1);
    bt.grid->addWidget(lbl_max_volume, 1, 0, Qt::AlignLeft);
    bt.grid->addWidget(ent_max_volume, 1, 1, Qt::AlignLeft);
    bt.grid->addWidget(chk_use_pin, 2, 0, Qt::AlignLeft);
    bt.grid->addWidget(ent_quick_pin, 2, 1, Qt::AlignLeft);
    btn_apply_bt = add_pane_button(bt, QStringLiteral("btn_apply_bt"), 11);
    return frame_bt;
}

QGroupBox *Window::build_manual_pane()
{
    const Pane manual = make_pane(QStringLiteral("frame_manual"), t(TextKey::frame_manual));
    frame_manual = manual.frame;
    lbl_cmd = make_field_label(QStringLiteral("lbl_cmd"), field_label_font_);
    lbl_val = make_field_label(QStringLiteral("lbl_val"), field_label_font_);
    manual.grid->addWidget(lbl_cmd, 0, 0, Qt::AlignCenter);
    manual.grid->addWidget(lbl_val, 0, 1, Qt::AlignCenter);
    for (int i = 0; i < int(command_rows.size()); ++i) {
        CommandRow &row = command_rows[i];
        const QString n = QString::number(i + 1);
        row.ent_cmd = make_entry(QStringLiteral("ent_cmd") + n);
        row.ent_val = make_entry(QStringLiteral("ent_val") + n);
        row.btn_row = make_button(QStringLiteral("btn_row") + n);
        row.ent_cmd->setMinimumWidth(chars(row.ent_cmd, 14));
        row.ent_val->setMinimumWidth(chars(row.ent_val, 22));
        row.btn_row->setFixedWidth(chars(row.btn_row, 6));
        manual.grid->addWidget(row.ent_cmd, i + 1, 0);
        manual.grid->addWidget(row.ent_val, i + 1, 1);
        manual.grid->addWidget(row.btn_row, i + 1, 2);
    }
    btn_send_all = add_pane_button(manual, QStringLiteral("btn_send_all"), 12);
    return frame_manual;
}

QWidget *Window::build_log_area()
{
    // The activity log, last.
    log_area = new LogArea;
    log_area->setObjectName(QStringLiteral("log_area"));
    log_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines wrap between words only. Qt's default also breaks a word too long for a line, at a cost
    // that grows with the square of the word's length: a command or reply of a megabyte without a
    // blank held the window for half a minute. Such a word now runs on and scrolls sideways.
    log_area->setWordWrapMode(QTextOption::WordWrap);
    // The light ground carries its own dark text: with the desktop's text colour, a dark style's
    // light text would vanish on it. A selection keeps the desktop's highlight pair whole.
    log_area->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #f0f0f0; color: #000000; }"));
    log_area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return with_margins(log_area, 10, 5, 10, 5);
}

void Window::wire_actions()
{
    actions = new Actions(narrator_,
                          {device_list, ent_bt_name, ent_max_volume, chk_use_pin, ent_quick_pin, &command_rows}, this);
    connect(actions, &Actions::requested, this, &Window::requested);
    connect(lang_menu, &QComboBox::currentIndexChanged, this, [this] { on_language_change(); });
    connect(btn_refresh, &QPushButton::clicked, this, [this] { Q_EMIT requested(UserRequest::scan()); });
    connect(chk_use_pin, &QCheckBox::toggled, actions, &Actions::toggle_quick_pin);
    connect(btn_apply_bt, &QPushButton::clicked, actions, &Actions::send_bt_update_and_restart);
    for (const CommandRow &row : command_rows)
        connect(row.btn_row, &QPushButton::clicked, actions, [this, &row] { actions->send_row(row); });
    connect(btn_send_all, &QPushButton::clicked, actions, &Actions::send_all_rows);
}

void Window::set_tab_order()
{
    // Tab moves through the window from top to bottom, left to right.
    QList<QWidget *> tab_order = {lang_menu,      device_list, btn_refresh,   ent_bt_name,
                                  ent_max_volume, chk_use_pin, ent_quick_pin, btn_apply_bt};
    for (const CommandRow &row : command_rows)
        tab_order << row.ent_cmd << row.ent_val << row.btn_row;
    tab_order << btn_send_all << log_area;
    for (qsizetype i = 1; i < tab_order.size(); ++i)
        QWidget::setTabOrder(tab_order[i - 1], tab_order[i]);
}
