// SPDX-License-Identifier: MIT
#pragma once

#include "bed_fixture.h"
#include "bench_common.h"
#include "sim_fixture.h"
#include "tests/window_widgets.h"

#include "app/app.h"

#include <QString>
#include <memory>

namespace bench {

// Where a benchmark delivers: the simulated BlueZ with one adapter and the unit known, or the real
// bed with BlueZ keeping what it heard for the whole run, so every delivery of the run finds the
// unit. Exits the process when either cannot start.
struct Stand
{
    std::unique_ptr<Simulator> sim;
    std::unique_ptr<Bed> bed;
    QString unit;
};

inline Stand start_stand(bool on_bed, const QString &sim_unit)
{
    Stand stand;
    if (on_bed) {
        stand.bed = std::make_unique<Bed>();
        if (!stand.bed->running())
            qFatal("bed: %s", qPrintable(stand.bed->failure()));
        stand.bed->restart_bluez({{QStringLiteral("General.TemporaryTimeout"), QStringLiteral("0")}});
        stand.unit = stand.bed->unit_address();
    } else {
        stand.sim = std::make_unique<Simulator>();
        if (!stand.sim->running())
            qFatal("simulator: %s", qPrintable(stand.sim->failure()));
        stand.sim->reset();
        stand.sim->add_adapter();
        stand.sim->add_known_device(sim_unit, QStringLiteral("audio_unit"));
        stand.unit = sim_unit;
    }
    return stand;
}

// Refresh, until the scan has ended: on the bed, BlueZ learns the unit from a scan.
inline void scan_once(App &app)
{
    widgets_of(app).btn_refresh->click();
    if (!wait_until([&] { return widgets_of(app).log_area->toPlainText().contains(QStringLiteral("Scan complete")); },
                    20000))
        qFatal("the scan did not end");
}

} // namespace bench
