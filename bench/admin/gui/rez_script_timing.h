#pragma once
// A benchmark round that runs a package under rez, offscreen or on the display
// the environment names: the script times its own loop and prints the
// milliseconds, which become the round's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui_rez_support.h"

inline void RunTimedScript(benchmark::State& state, const gui_test::GuiPackage& package, const std::string& built,
                           int itemsPerRound, const std::vector<std::string>& environment = gui_test::Offscreen()) {
    for (auto _ : state) {
        rez_test::ChildOptions options;
        options.environment = environment;
        options.timeout_ms = 300000;
        const auto run = rez_test::RunChild(package.Command(built), options);
        if (run.exit_status != 0 || run.out.empty()) {
            state.SkipWithError("rez did not run the script");
            return;
        }
        state.SetIterationTime(std::atof(run.out.c_str()) / 1000.0);
    }
    state.SetItemsProcessed(state.iterations() * itemsPerRound);
}
