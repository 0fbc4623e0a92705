// SPDX-License-Identifier: MIT
// How the Bluetooth code awaits the platform: an operation's outcome, its limit, and failures kept
// as values and worded for the user.
#include "session/failure_text.h"
#include "tasks/pause.h"
#include "tasks/plumbing.h"
#include "tests/recording_narrator.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FailureKind)

namespace {

// The first result of `operate`, awaited through `attempt`, as a test can read it. The timeout is a
// temporary that is gone before the wait: operate keeps its own copy.
Attempt<QByteArray> run(const std::function<void(Outcome &)> &wire, const std::function<void(Outcome &)> &start,
                        std::chrono::milliseconds limit)
{
    QCoro::Task<QByteArray> operation = operate<QByteArray>(wire, start, limit, BleError(FailureKind::no_answer));
    return QCoro::waitFor(attempt(operation));
}

} // namespace

class PlumbingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shouldEndAnOperationByItsFirstResult()
    {
        // The signal that ends the operation comes later, from the event loop.
        QTimer answer;
        answer.setSingleShot(true);
        int started = 0;
        const Attempt<QByteArray> later = run(
            [&answer](Outcome &outcome) {
                QObject::connect(&answer, &QTimer::timeout, &outcome, [&outcome] { outcome.succeed("late"); });
            },
            [&](Outcome &) {
                ++started;
                answer.start(10ms);
            },
            5s);
        QVERIFY(!later.failure);
        QCOMPARE(later.value, "late"_ba);
        QCOMPARE(started, 1);

        // Finished inside the call that starts it: no signal will come, and no wait is needed.
        const Attempt<QByteArray> at_once = run([](Outcome &) {}, [](Outcome &outcome) { outcome.succeed("now"); }, 5s);
        QCOMPARE(at_once.value, "now"_ba);

        // Failed at once, then a late success changes nothing: the first result stands.
        const Attempt<QByteArray> failed = run([](Outcome &) {},
                                               [](Outcome &outcome) {
                                                   outcome.fail(BleError(u"Operation refused"_s));
                                                   outcome.succeed("ignored");
                                               },
                                               5s);
        QVERIFY(failed.failure);
        QCOMPARE(failed.failure->kind(), FailureKind::platform);
        QCOMPARE(failed.failure->platform_text(), u"Operation refused"_s);
    }

    void shouldFailWithTheTimeoutWhenNothingAnswers()
    {
        const Attempt<QByteArray> silent =
            run([](Outcome &) { /* nothing wired */ }, [](Outcome &) { /* nothing started */ }, 50ms);
        QVERIFY(silent.failure);
        QCOMPARE(silent.failure->kind(), FailureKind::no_answer);
    }

    void shouldKeepWhatATaskThrowsAsItsFailure()
    {
        const auto throwing = [](int what) -> QCoro::Task<int> {
            co_await pause_for(1ms);
            if (what == 1)
                throw BleError(FailureKind::link_lost);
            if (what == 2)
                throw std::runtime_error("out of range");
            co_return 7;
        };
        QCoro::Task<int> fine = throwing(0);
        const Attempt<int> value = QCoro::waitFor(attempt(fine));
        QVERIFY(!value.failure);
        QCOMPARE(value.value, 7);

        QCoro::Task<int> lost = throwing(1);
        const Attempt<int> link_lost = QCoro::waitFor(attempt(lost));
        QCOMPARE(link_lost.failure->kind(), FailureKind::link_lost);

        QCoro::Task<int> foreign = throwing(2);
        const Attempt<int> other = QCoro::waitFor(attempt(foreign));
        QCOMPARE(other.failure->kind(), FailureKind::platform);
        QCOMPARE(other.failure->platform_text(), u"out of range"_s);
    }

    void shouldAwaitATaskMadeWhereItIsAwaited()
    {
        // Takes classes by value and uses them after a wait: the shape that the helpers make safe.
        const auto after_a_wait = [](std::function<QString()> give, BleError failure) -> QCoro::Task<QString> {
            co_await pause_for(1ms);
            if (failure.kind() != FailureKind::platform)
                throw failure;
            co_return give() + u'!';
        };
        struct Results
        {
            QString said;
            Attempt<QString> kept;
            Attempt<QString> lost;
        };
        const auto deliver = [&]() -> QCoro::Task<Results> {
            const QString word = u"ready"_s;
            const QString said = co_await awaited(
                [&] { return after_a_wait([&word] { return word; }, BleError(FailureKind::platform)); });
            const Attempt<QString> kept = co_await attempted(
                [&] { return after_a_wait([&word] { return word; }, BleError(FailureKind::platform)); });
            const Attempt<QString> lost = co_await attempted(
                [&] { return after_a_wait([&word] { return word; }, BleError(FailureKind::link_lost)); });
            co_return Results{said, kept, lost};
        };
        const Results results = QCoro::waitFor(deliver());
        QCOMPARE(results.said, u"ready!"_s);
        QVERIFY(!results.kept.failure);
        QCOMPARE(results.kept.value, u"ready!"_s);
        QVERIFY(results.lost.failure);
        QCOMPARE(results.lost.failure->kind(), FailureKind::link_lost);
    }

    void shouldWordAFailure_data()
    {
        // One row a case, laid out as a table.
        // clang-format off
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<QString>("platform_text");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("own kind, with its argument")
            << FailureKind::no_characteristic << QString() << u"Characteristic ae01 was not found on the device"_s
            << u"设备上未找到特征值 ae01"_s;
        QTest::newRow("the platform's text wins over the kind")
            << FailureKind::write_failed << u"Remote device refused"_s << u"Remote device refused"_s
            << u"Remote device refused"_s;
        QTest::newRow("the platform said nothing") << FailureKind::platform << QString() << u"Unknown error"_s
                                                   << u"未知错误"_s;
        // clang-format on
    }

    void shouldWordAFailure()
    {
        QFETCH(FailureKind, kind);
        QFETCH(QString, platform_text);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        const BleError error(kind, {{u"uuid"_s, u"ae01"_s}}, platform_text);
        QCOMPARE(failure_text(error, RecordingNarrator(Lang::en)), english);
        QCOMPARE(failure_text(error, RecordingNarrator(Lang::zh)), chinese);
    }
};

QTEST_GUILESS_MAIN(PlumbingTest)
#include "tst_plumbing.moc"
