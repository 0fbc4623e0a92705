// SPDX-License-Identifier: MIT
#include "device/tracked_objects.h"

#include <atomic>

namespace {

std::atomic<int> live_counts[3];

} // namespace

void track_bluetooth_object(QObject *object, BluetoothObject kind)
{
    // A child goes with its parent, whatever connections of the parent are cut meanwhile.
    class LifeMark : public QObject
    {
    public:
        LifeMark(QObject *parent, std::atomic<int> &count) : QObject(parent), count_(count) { ++count_; }
        ~LifeMark() override { --count_; }

    private:
        std::atomic<int> &count_;
    };
    new LifeMark(object, live_counts[int(kind)]);
}

int live_bluetooth_objects(BluetoothObject kind)
{
    return live_counts[int(kind)].load();
}
