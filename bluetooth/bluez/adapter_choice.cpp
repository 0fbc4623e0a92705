// SPDX-License-Identifier: MIT
#include "bluetooth/bluez/adapter_choice.h"

#include "bluetooth/bluez/bluez_call.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// The number of an adapter's path ("/org/bluez/hci12": 12); -1 for a path of another form, which
// then sorts after the numbered ones, by its text.
int adapter_number(const QString &path)
{
    const QString name = path.section(u'/', -1);
    if (!name.startsWith(bluez_value::adapter_name_prefix))
        return -1;
    bool ok = false;
    // "hci12" leaves "12" and gives 12. "hci" alone or "hcix" does not convert, so ok is false and
    // the path counts as unnumbered.
    const int number = name.mid(3).toInt(&ok);
    return ok && number >= 0 ? number : -1;
}

bool powered(const ObjectMap &objects, const QString &path)
{
    // Each value() falls back to an empty map or an invalid QVariant, so an adapter that is gone
    // or lacks the property counts as off.
    return objects.value(QDBusObjectPath(path)).value(adapter_interface).value(bluez_property::powered).toBool();
}

} // namespace

QStringList adapters_in_order(const ObjectMap &objects)
{
    QList<std::pair<int, QString>> numbered;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it.value().contains(adapter_interface)) {
            const int number = adapter_number(it.key().path());
            // Pairs sort by number, then path: hci2 comes before hci10, though as text it would
            // follow. INT_MAX puts the unnumbered ones last.
            numbered.append({number < 0 ? INT_MAX : number, it.key().path()});
        }
    }
    std::sort(numbered.begin(), numbered.end());
    QStringList paths;
    for (const auto &[number, path] : std::as_const(numbered))
        paths.append(path);
    return paths;
}

QString adapter_to_use(const ObjectMap &objects)
{
    const QStringList adapters = adapters_in_order(objects);
    for (const QString &adapter : adapters) {
        if (powered(objects, adapter))
            return adapter;
    }
    return adapters.value(0);
}

QString adapter_for_device(const ObjectMap &objects, const QString &address)
{
    for (const QString &adapter : adapters_in_order(objects)) {
        // The device has a path of its own under each adapter. One that is off is passed over even
        // if it holds the device: with hci0 off and holding it, and hci1 on without it, the
        // fallback below picks hci1.
        if (powered(objects, adapter)
            && objects.value(QDBusObjectPath(device_path(adapter, address))).contains(device_interface))
            return adapter;
    }
    return adapter_to_use(objects);
}
