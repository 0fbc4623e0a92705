// SPDX-License-Identifier: MIT
// Cold start of the tool's window: the same steps as app/main.cpp (QApplication, App with its window,
// show, event loop) with marks at main() entry, when App's constructor has returned (the ready line
// is then in the log), at the log area's first paint, and one event-loop turn later, when the
// process ends. Also prints the resident memory at that moment.
#include "app/app.h"
#include "start_probe.h"
#include "tests/window_widgets.h"

#include <QApplication>
#include <QPlainTextEdit>

int main(int argc, char *argv[])
{
    start_probe::Marks marks;
    marks.main_entry = start_probe::mono_ns();
    marks.spawn = start_probe::spawn_ns(marks.main_entry);

    QApplication application(argc, argv);
    App app;
    marks.ready = start_probe::mono_ns();
    if (!widgets_of(app).log_area->toPlainText().contains(QStringLiteral("Ready.")))
        return 1;

    start_probe::FirstPaint first_paint(widgets_of(app).log_area->viewport(), marks);
    app.window().show();
    return QApplication::exec();
}
