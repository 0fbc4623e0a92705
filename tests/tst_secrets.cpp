// SPDX-License-Identifier: MIT
// The PIN typed in the window reaches the unit and nothing else: not the log, not standard output,
// not standard error (the developer's trace switched on), whatever the language and however the
// delivery ends.
#include "app/app.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <unistd.h>

namespace {

const QString unit = QStringLiteral("C0:FF:EE:00:03:01");

// Standard output and standard error of this process, caught in files from construction until
// finish(). A test that fails meanwhile gets what was caught written back out, its own report among it.
class OutputCapture
{
public:
    OutputCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            files_[i] = std::tmpfile();
            saved_[i] = ::dup(1 + i);
            ::dup2(::fileno(files_[i]), 1 + i);
        }
    }
    ~OutputCapture()
    {
        finish();
        if (QTest::currentTestFailed()) {
            std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
            std::fwrite(err.constData(), 1, size_t(err.size()), stderr);
        }
    }
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    void finish()
    {
        if (files_[0] == nullptr)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        QByteArray *texts[] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            ::dup2(saved_[i], 1 + i);
            ::close(saved_[i]);
            std::rewind(files_[i]);
            char buffer[4096];
            size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, files_[i])) > 0)
                texts[i]->append(buffer, qsizetype(got));
            std::fclose(files_[i]);
            files_[i] = nullptr;
        }
    }

    QByteArray out;
    QByteArray err;

private:
    std::FILE *files_[2] = {};
    int saved_[2] = {-1, -1};
};

// The forms in which a PIN could give itself away: as typed, and its UTF-8 bytes in hex, with and
// without blanks, in either case.
QList<QByteArray> giveaways(const QString &pin)
{
    const QByteArray bytes = pin.toUtf8();
    return {bytes, bytes.toHex(), bytes.toHex().toUpper(), bytes.toHex(' '), bytes.toHex(' ').toUpper()};
}

QString first_giveaway(const QByteArray &text, const QString &pin)
{
    for (const QByteArray &form : giveaways(pin)) {
        if (text.contains(form))
            return QString::fromUtf8(form);
    }
    return {};
}

QList<QByteArray> written_bytes(Simulator &sim)
{
    QList<QByteArray> out;
    for (const SimCall &call : sim.call_log()) {
        if (call.method == QStringLiteral("WriteValue"))
            out.append(call.args.value(0).toByteArray());
    }
    return out;
}

} // namespace

class SecretsTest : public SimulatorTest
{
    Q_OBJECT

private Q_SLOTS:
    void shouldKeepThePinOutOfEveryOutput_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("pin");     // typed into the PIN field; "" keeps the field as it starts
        QTest::addColumn<QString>("path");    // what the user does and how the delivery ends
        QTest::addColumn<bool>("pin_sent");   // whether the unit receives the PIN
        QTest::addColumn<bool>("completes");  // whether the delivery logs its completion line
        for (const QString &language : {QStringLiteral("English"), QString::fromUtf8("中文")}) {
            const auto row = [&](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(language + QStringLiteral(": ") + QLatin1StringView(name))) << language;
            };
            // The update goes through; the unit answers every command.
            row("typed PIN, delivered") << "8413" << "update" << true << true;
            // The PIN the window starts with.
            row("default PIN, delivered") << "" << "update" << true << true;
            // A PIN in full-width digits.
            row("full-width PIN, delivered") << QString::fromUtf8("８４１３") << "update" << true << true;
            // The volume is refused before anything is sent.
            row("refused volume") << "8413" << "bad volume" << false << false;
            // A five-digit PIN is refused.
            row("refused PIN") << "84130" << "update" << false << false;
            // The link drops right after the PIN is written: one failure line.
            row("link drops after the PIN") << "8413" << "drop after PIN" << true << false;
            // The unit refuses the connection.
            row("connection refused") << "8413" << "connect refused" << false << false;
            // Everything is sent, then Disconnect fails: completion and failure lines.
            row("disconnect fails") << "8413" << "disconnect fails" << true << true;
            // A manual row with the command word BTPIN.
            row("manual BTPIN row") << "8413" << "manual row" << true << true;
        }
        // clang-format on
    }
    void shouldKeepThePinOutOfEveryOutput()
    {
        QFETCH(QString, language);
        QFETCH(QString, pin);
        QFETCH(QString, path);
        QFETCH(bool, pin_sent);
        QFETCH(bool, completes);
        // The developer's trace is on too: it must keep the PIN out as well.
        QLoggingCategory::setFilterRules(QStringLiteral("veldrix.*=true"));
        sim->add_known_device(unit);
        if (path == QStringLiteral("drop after PIN"))
            sim->set_fault(unit, QStringLiteral("drop_after_writes"), {}, QStringLiteral("4"));
        else if (path == QStringLiteral("connect refused"))
            sim->set_fault(unit, QStringLiteral("connect"), QStringLiteral("org.bluez.Error.Failed"),
                           QStringLiteral("Page Timeout"));
        else if (path == QStringLiteral("disconnect fails"))
            sim->set_fault(unit, QStringLiteral("disconnect"), QStringLiteral("org.bluez.Error.Failed"),
                           QStringLiteral("Busy"));

        AppWindow window;
        App &app = *window.app;
        const QString secret = pin.isEmpty() ? widgets_of(app).ent_quick_pin->text() : pin;
        QVERIFY(!secret.isEmpty());
        widgets_of(app).lang_menu->setCurrentText(language);
        QCOMPARE(app.window().lang_var(), language);
        auto *item = new QTreeWidgetItem({unit, QStringLiteral("-50"), QStringLiteral("Unit")});
        widgets_of(app).device_list->addTopLevelItem(item);
        item->setSelected(true);
        if (!pin.isEmpty())
            widgets_of(app).ent_quick_pin->setText(pin);
        widgets_of(app).chk_use_pin->setChecked(true);
        if (path == QStringLiteral("bad volume"))
            widgets_of(app).ent_max_volume->setText(QStringLiteral("99"));
        QPushButton *button = widgets_of(app).btn_apply_bt;
        if (path == QStringLiteral("manual row")) {
            widgets_of(app).ent_cmd1->setText(QStringLiteral("BTPIN"));
            widgets_of(app).ent_val1->setText(pin);
            button = widgets_of(app).btn_row1;
        }

        QString box;
        int log_lines = 0;
        {
            OutputCapture capture;
            // Markers through the raw descriptors show that the capture itself works.
            [[maybe_unused]] const auto out_marker = ::write(STDOUT_FILENO, "<out>", 5);
            [[maybe_unused]] const auto err_marker = ::write(STDERR_FILENO, "<err>", 5);
            BusyWatch watch(button);
            box = capture_warning([&] { button->click(); });
            if (box.isEmpty()) {
                QTRY_COMPARE_WITH_TIMEOUT(watch.enabled, 1, 40000);
                QCOMPARE(watch.disabled, 1);
            }
            log_lines = int(window.lines().size());
            capture.finish();

            QVERIFY(capture.out.contains("<out>"));
            QVERIFY(capture.err.contains("<err>"));
            // A completed delivery rings the bell on standard output, so that output was caught too.
            QCOMPARE(capture.out.contains("\a\n"), completes);
            QVERIFY2(first_giveaway(capture.out, secret).isEmpty(), qPrintable(first_giveaway(capture.out, secret)));
            QVERIFY2(first_giveaway(capture.err, secret).isEmpty(), qPrintable(first_giveaway(capture.err, secret)));
            // The trace followed the delivery, the PIN's command masked as in the log.
            if (pin_sent)
                QVERIFY2((capture.out + capture.err).contains("writing \"BTPIN&****\""), capture.out.constData());
        }
        const QByteArray log = widgets_of(app).log_area->toPlainText().toUtf8();
        QVERIFY2(first_giveaway(log, secret).isEmpty(), log.constData());
        QVERIFY2(first_giveaway(box.toUtf8(), secret).isEmpty(), qPrintable(box));

        // The secret was in play: the unit got it exactly where it should, and the log says so masked.
        const QByteArray pin_command = QByteArray("BTPIN&") + secret.toUtf8();
        QCOMPARE(written_bytes(*sim).contains(pin_command), pin_sent);
        if (pin_sent)
            QVERIFY2(log.contains(": BTPIN&****\n"), log.constData());
        QCOMPARE(log.contains(app.narration().t(TextKey::log_done).toUtf8()), completes);
        QVERIFY(log_lines >= 1);
    }
};

QTEST_MAIN(SecretsTest)
#include "tst_secrets.moc"
