// SPDX-License-Identifier: MIT
#pragma once

#include "app/narration.h"
#include "bluetooth/ble.h"
#include "bluetooth/bluez/platform.h"
#include "session/device_session.h"

#include <memory>

class DeviceSession;
class Window;
class WorkerLoop;

// The composition root: builds the narration (texts, language, activity log), the worker loop, the
// device session and the window, and wires them. It does no work of its own: the window turns the
// user's actions into requests, the session runs the scan and delivery tasks on the worker loop.
class App
{
public:
    // `pause` is how a delivery waits out its fixed pauses (pause_for without it); a benchmark that
    // repeats deliveries by the thousand passes a shorter one.
    explicit App(std::unique_ptr<BlePlatform> platform = make_bluez_platform(), Pause pause = {});
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // What it built: the window to show; the narration and the worker loop for tests and
    // benchmarks of the log and the loop themselves.
    [[nodiscard]] Window &window() const { return *window_; }
    [[nodiscard]] Narration &narration() { return narration_; }
    [[nodiscard]] WorkerLoop &loop() const { return *loop_; }

private:
    Narration narration_;
    std::unique_ptr<WorkerLoop> loop_;
    std::unique_ptr<DeviceSession> session_;
    std::unique_ptr<Window> window_;
};
