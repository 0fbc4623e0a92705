// SPDX-License-Identifier: MIT
#include "app/app.h"

#include "app/standard_streams.h"
#include "app/worker_loop.h"
#include "session/device_session.h"
#include "ui/window.h"

App::App(std::unique_ptr<BlePlatform> platform, Pause pause)
    : loop_(std::make_unique<WorkerLoop>()),
      session_(std::make_unique<DeviceSession>(narration_, std::move(platform), nullptr, std::move(pause))),
      // Sets the window's title and size.
      window_(std::make_unique<Window>(narration_))
{
    ignore_broken_pipes();
    DeviceSession *session = session_.get();
    WorkerLoop *loop = loop_.get();
    Window *window = window_.get();

    QObject::connect(&narration_.activity_log(), &ActivityLog::appended, window, &Window::append_to_log);
    QObject::connect(window, &Window::requested, window, [session, loop](const UserRequest &request) {
        loop->submit([session, request] { return session->run(request); });
    });
    QObject::connect(window, &Window::language_chosen, window, [this, window](Lang lang) {
        narration_.set_language(lang);
        window->apply_language();
    });
    QObject::connect(session, &DeviceSession::powered_off_met, window, &Window::offer_power_on);
    QObject::connect(session, &DeviceSession::scan_finished, window, &Window::refill_device_list);
    QObject::connect(session, &DeviceSession::delivery_started, window, &Window::show_busy);
    QObject::connect(session, &DeviceSession::delivery_ended, window, &Window::show_idle);

    // The ready line is the last act of building, so the log must reach the window first.
    window->setup_ui();
    loop->start();
}

App::~App()
{
    // Only tests destroy an App. Stop the worker first: its tasks use the session and post to the
    // window. A worker waiting for room in the log must not wait for the UI thread, which waits for it.
    narration_.activity_log().close();
    loop_.reset();
}
