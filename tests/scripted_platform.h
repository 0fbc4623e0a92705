// SPDX-License-Identifier: MIT
#pragma once

// An audio unit in memory, scripted by a test: what a scan hears, its services, what it answers, and
// the steps at which it fails. The platform keeps every call it receives as one line, in order:
//
//     discover 4000 ms               connect C0:FF:EE:00:00:0A      subscribe ae02
//     write ae01 with response: X&1  wait 800 ms                    read ae03
//     unsubscribe ae02               disconnect
//
// UUIDs on the Bluetooth base are written by their four hex digits; written bytes as UTF-8 text.
// Everything answers at once, on the calling thread: no bus, no timer.

#include "bluetooth/ble.h"
#include "rules/failure.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

struct Script
{
    // What a discovery hears, in the order the platform reports it. A discovery that fails is one of
    // `failures`, on "discover".
    QList<DiscoveredDevice> heard{};
    ServiceTree services{};
    // What the unit notifies after each write, on each of these channels it is subscribed to; the
    // notifications reach their handlers while the session next waits.
    QList<std::pair<QString, QByteArray>> notifications{};
    // The value a read of each channel gives; a channel not named here reads empty.
    QHash<QString, QByteArray> read_values{};
    // Every call whose line starts with the first text throws the failure (the call is still kept).
    QList<std::pair<QString, BleError>> failures{};
};

[[nodiscard]] inline QString short_uuid(const QString &uuid)
{
    const QString base = QStringLiteral("-0000-1000-8000-00805f9b34fb");
    if (uuid.size() == 36 && uuid.startsWith(QStringLiteral("0000")) && uuid.endsWith(base, Qt::CaseInsensitive))
        return uuid.mid(4, 4);
    return uuid;
}

class ScriptedPlatform : public BlePlatform
{
public:
    explicit ScriptedPlatform(Script script) : script_(std::move(script)) { }

    QCoro::Task<QList<DiscoveredDevice>> discover(std::chrono::milliseconds duration) override
    {
        step(QStringLiteral("discover %1 ms").arg(duration.count()));
        co_return script_.heard;
    }

    QCoro::Task<std::unique_ptr<BleLink>> connect(const QString &address, std::chrono::milliseconds,
                                                  ServicesSettled settled) override;

    QCoro::Task<> power_on() override
    {
        step(QStringLiteral("power on"));
        co_return;
    }

    // A wait of the session: noted, and the notifications the unit sent before it delivered.
    QCoro::Task<> pass(std::chrono::milliseconds duration)
    {
        step(QStringLiteral("wait %1 ms").arg(duration.count()));
        const QList<std::pair<QString, QByteArray>> arriving = std::exchange(in_flight_, {});
        for (const auto &[uuid, payload] : arriving) {
            if (handlers_.contains(uuid))
                handlers_.value(uuid)(payload);
        }
        co_return;
    }

    QStringList steps;
    int links_alive = 0;

private:
    friend class ScriptedLink;

    // Keeps the call's line, then throws when the script breaks this step.
    void step(const QString &line)
    {
        steps.append(line);
        for (const auto &[prefix, failure] : std::as_const(script_.failures)) {
            if (line.startsWith(prefix))
                throw failure;
        }
    }

    Script script_;
    QHash<QString, ValueHandler> handlers_; // the channels subscribed to
    QList<std::pair<QString, QByteArray>> in_flight_;
};

class ScriptedLink : public BleLink
{
public:
    ScriptedLink(ScriptedPlatform &platform, ServiceTree services) : platform_(platform), services_(std::move(services))
    {
        ++platform_.links_alive;
    }
    ~ScriptedLink() override
    {
        --platform_.links_alive;
        platform_.handlers_.clear();
    }

    [[nodiscard]] const ServiceTree &services() const override { return services_; }

    [[nodiscard]] std::optional<CharacteristicInfo> find_characteristic(const QString &uuid) const override
    {
        for (const ServiceInfo &service : services_) {
            for (const CharacteristicInfo &characteristic : service.characteristics) {
                if (characteristic.uuid.compare(uuid, Qt::CaseInsensitive) == 0)
                    return characteristic;
            }
        }
        return std::nullopt;
    }

    QCoro::Task<> subscribe(const QString &uuid, ValueHandler on_value) override
    {
        platform_.step(QStringLiteral("subscribe ") + short_uuid(uuid));
        platform_.handlers_.insert(uuid, std::move(on_value));
        co_return;
    }

    QCoro::Task<> unsubscribe(const QString &uuid) override
    {
        platform_.step(QStringLiteral("unsubscribe ") + short_uuid(uuid));
        platform_.handlers_.remove(uuid);
        co_return;
    }

    QCoro::Task<> write(const QString &uuid, const QByteArray &value, bool with_response) override
    {
        platform_.step(QStringLiteral("write %1 %2: %3")
                           .arg(short_uuid(uuid),
                                with_response ? QStringLiteral("with response") : QStringLiteral("without response"),
                                QString::fromUtf8(value)));
        // As the BlueZ link does: a characteristic the device lacks cannot be written.
        if (!find_characteristic(uuid))
            throw BleError(FailureKind::no_characteristic, {{QStringLiteral("uuid"), uuid}});
        platform_.in_flight_.append(platform_.script_.notifications);
        co_return;
    }

    QCoro::Task<QByteArray> read(const QString &uuid) override
    {
        platform_.step(QStringLiteral("read ") + short_uuid(uuid));
        co_return platform_.script_.read_values.value(uuid);
    }

    QCoro::Task<> disconnect() override
    {
        platform_.step(QStringLiteral("disconnect"));
        co_return;
    }

private:
    ScriptedPlatform &platform_;
    ServiceTree services_;
};

inline QCoro::Task<std::unique_ptr<BleLink>>
ScriptedPlatform::connect(const QString &address, std::chrono::milliseconds, ServicesSettled settled)
{
    step(QStringLiteral("connect ") + address);
    // Services are discovered in order until the known ones settle the caller's look-ups.
    ServiceTree known;
    for (const ServiceInfo &service : std::as_const(script_.services)) {
        known.append(service);
        if (settled && settled(known))
            break;
    }
    co_return std::make_unique<ScriptedLink>(*this, known);
}
