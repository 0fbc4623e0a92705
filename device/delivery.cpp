/*
 * Runs one delivery from connecting to disconnecting as a single coroutine, reporting each stage
 * in the log. It subscribes to the reply channels before the first write, so that early replies
 * are not missed, then sends the commands in order, polling the readable channels after each.
 * Notifications reach the log through on_reply while the coroutine sleeps or waits. Trouble with a
 * reply channel is logged and passed over, while a failed connection or write ends the delivery.
 */
#include "app/app.h"
#include "app/stdout_bell.h"
#include "device/command_set.h"
#include "device/reply_channels.h"

#include <QCoro/QCoroTimer>
#include <QPushButton>
#include <QScopeGuard>

using namespace std::chrono_literals;

namespace {
constexpr auto connection_limit = 10000ms;
constexpr auto pause_after_write = 800ms;
constexpr auto final_listening = 2000ms;
} // namespace

// The address and the commands are taken by value: the coroutine outlives the call that started
// it, and references could dangle after the first suspension.
QCoro::Task<> App::_connect_and_send(QString address, QStringList commands, QPushButton *button)
{
    configure_button(button, {false, button_busy_text(button)});
    // The button comes back on every way out, in the language current at that moment.
    const auto restore_button = qScopeGuard([this, button] { configure_button(button, {true, button_default_text(button)}); });

    std::unique_ptr<BleLink> link;
    // Kept for after the try block, because C++ forbids co_await inside a catch handler and the
    // failure path has to await the disconnect. `link` is declared out here for the same reason.
    std::optional<QString> failure;
    try {
        log(t(QStringLiteral("log_connecting"), {{QStringLiteral("address"), address}}));
        link = co_await platform_->connect(address, connection_limit);
        log(t(QStringLiteral("log_connected")));

        const std::optional<CharacteristicInfo> command_char = link->find_characteristic(CHAR_UUID);
        // Also false when the characteristic is not found; that alone does not stop the delivery
        // here.
        const bool write_with_response = command_char && command_char->properties.contains(QStringLiteral("write"));

        const ReplyChannels channels = get_reply_characteristics(link->services(), *this);
        QStringList notify_started;
        for (const QString &uuid : channels.notify_uuids) {
            try {
                // The handler runs long after this loop has moved on, so it holds its own copy of
                // the UUID.
                co_await link->subscribe(uuid, [this, uuid](const QByteArray &payload) { on_reply(uuid, payload); });
                // Only subscriptions that succeeded are listed; they decide whether the final wait
                // happens and what is unsubscribed.
                notify_started.append(uuid);
            } catch (const BleError &error) {
                log(t(QStringLiteral("log_listen_fail"), {{QStringLiteral("uuid"), uuid}, {QStringLiteral("error"), error.text()}}));
            }
        }
        if (!notify_started.isEmpty())
            log(t(QStringLiteral("log_listening")));
        else if (channels.read_uuids.isEmpty())
            log(t(QStringLiteral("log_no_reply_char")));

        for (const QString &command : std::as_const(commands)) {
            // Each command is encoded just before it is sent, so those ahead of a bad one have
            // already reached the unit.
            const std::optional<QByteArray> bytes = encode_command(command);
            if (!bytes)
                throw BleError(QStringLiteral("The command holds a character that has no UTF-8 form"));
            co_await link->write(CHAR_UUID, *bytes, write_with_response);
            log(t(QStringLiteral("log_sent"), {{QStringLiteral("cmd"), masked_for_log(command)}}));
            // Gives the unit time to answer before the reads and the next write. Three commands
            // take at least 3 × 800 ms = 2.4 s, plus 2 s of final listening when a subscription is
            // open.
            co_await QCoro::sleepFor(pause_after_write);
            for (const QString &uuid : channels.read_uuids) {
                try {
                    const QByteArray value = co_await link->read(uuid);
                    if (!value.isEmpty())
                        log(reply_line(*this, uuid, value));
                } catch (const BleError &error) {
                    log(t(QStringLiteral("log_listen_fail"), {{QStringLiteral("uuid"), uuid}, {QStringLiteral("error"), error.text()}}));
                }
            }
        }

        if (!notify_started.isEmpty()) {
            // The last command's notifications may come late; unsubscribing at once would lose
            // them.
            co_await QCoro::sleepFor(final_listening);
            for (const QString &uuid : std::as_const(notify_started)) {
                try {
                    co_await link->unsubscribe(uuid);
                } catch (const BleError &) {
                    // Ending a subscription may fail on a link that is going away; nothing to report.
                }
            }
        }

        log(t(QStringLiteral("log_done")));
        ring_bell();
        // Released here, so that the failure path below does not release it again.
        const std::unique_ptr<BleLink> releasing = std::move(link);
        co_await releasing->disconnect();
    } catch (const BleError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }

    // `link` is still set if the failure came after connecting and before the release above.
    if (failure) {
        if (link) {
            try {
                co_await link->disconnect();
            } catch (...) {
                // The delivery already failed; the link is dropped below in any case.
            }
            link.reset();
        }
        log(t(QStringLiteral("log_fail"), {{QStringLiteral("error"), *failure}}));
    }
}

void App::on_reply(const QString &uuid, const QByteArray &payload)
{
    log(reply_line(*this, uuid, payload));
}
