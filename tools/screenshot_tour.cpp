// SPDX-License-Identifier: MIT
// Drives the real window through a short session against the simulated BlueZ (scan, select, one
// delivery) and saves a picture of it in English and, given a second file, in Chinese. Run it under a
// display (Xvfb) with the simulator's bus in DBUS_SYSTEM_BUS_ADDRESS; see tools/screenshots.sh.
#include "app/app.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <cstdio>

namespace {

bool wait_until(const std::function<bool()> &done, int limit_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void settle(int ms)
{
    wait_until([] { return false; }, ms);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s english.png [chinese.png]\n", argv[0]);
        return 2;
    }
    App app;
    Window &root = app.window();
    root.show();

    widgets_of(app).btn_refresh->click();
    if (!wait_until([&] { return widgets_of(app).device_list->topLevelItemCount() > 0; }, 20000)) {
        std::fprintf(stderr, "no device was listed\n");
        return 1;
    }
    widgets_of(app).device_list->topLevelItem(0)->setSelected(true);
    widgets_of(app).ent_cmd1->setText(QStringLiteral("SETMAXVOL"));
    widgets_of(app).ent_val1->setText(QStringLiteral("24"));
    widgets_of(app).btn_row1->click();
    wait_until([&] { return !widgets_of(app).btn_row1->isEnabled(); }, 5000);
    wait_until([&] { return widgets_of(app).btn_row1->isEnabled(); }, 30000);
    settle(300);
    if (!root.grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    if (argc < 3) {
        std::fflush(stdout);
        std::_Exit(0);
    }

    widgets_of(app).lang_menu->setCurrentIndex(1);
    widgets_of(app).btn_refresh->click();
    wait_until(
        [&] {
            return widgets_of(app).device_list->topLevelItemCount() > 0
                && widgets_of(app).log_area->toPlainText().count(u'\n') > 8;
        },
        20000);
    settle(4500);
    if (!root.grab().save(QString::fromLocal8Bit(argv[2])))
        return 1;
    std::fflush(stdout);
    std::_Exit(0);
}
