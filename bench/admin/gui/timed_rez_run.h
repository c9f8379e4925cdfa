#pragma once
// One benchmark iteration per rez run of a package whose script prints the
// milliseconds its own timed work took; rez's start-up is left out.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "gui_rez_support.h"

inline void TimeRezRuns(benchmark::State& state, gui_test::GuiPackage& package, const std::string& built) {
    for (auto _ : state) {
        rez_test::ChildOptions options;
        options.environment = gui_test::Offscreen();
        options.timeout_ms = 300000;
        const auto run = rez_test::RunChild(package.Command(built), options);
        if (run.exit_status != 0 || run.out.empty()) {
            state.SkipWithError("rez did not run the script");
            return;
        }
        state.SetIterationTime(std::atof(run.out.c_str()) / 1000.0);
    }
}
