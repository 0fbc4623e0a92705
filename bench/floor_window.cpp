// SPDX-License-Identifier: MIT
// The floor of the start-up figures: a bare Qt Widgets window with one text area, built the way the
// tool builds its window and log area (title, 900x650, the log area's scroll-bar policy and style
// sheet, one stamped line appended with a QTextCursor), shown, ended one turn after its first paint.
// Links Qt Widgets only.
#include "start_probe.h"

#include <QApplication>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTime>

int main(int argc, char *argv[])
{
    start_probe::Marks marks;
    marks.main_entry = start_probe::mono_ns();
    marks.spawn = start_probe::spawn_ns(marks.main_entry);

    QApplication application(argc, argv);
    QMainWindow root;
    root.setWindowTitle(QStringLiteral("VELDRIX Bluetooth Config Tool"));
    root.resize(900, 650);
    auto *text_area = new QPlainTextEdit;
    text_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_area->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #f0f0f0; color: #000000; }"));
    root.setCentralWidget(text_area);
    QTextCursor end(text_area->document());
    end.movePosition(QTextCursor::End);
    end.insertText(u'[' + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ")
                   + QStringLiteral("Ready. Please refresh device list first.") + u'\n');
    marks.ready = start_probe::mono_ns();

    start_probe::FirstPaint first_paint(text_area->viewport(), marks);
    root.show();
    return QApplication::exec();
}
