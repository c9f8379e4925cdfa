// Work of the basics classes in scripts run by rez, against Node doing the same
// work (and cp for the copy). Every program measures its own work, after its
// start-up, and prints the milliseconds; the benchmark reports that time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// 104,857,600 bytes.
constexpr std::size_t kCopyBytes = 100u << 20;
constexpr int kEntries = 20000;

// One scratch directory for the whole run: the 100 MiB source, a directory of
// 20,000 entries and the installed plug-in.
struct Scratch {
    // Runs once, on the first call of Shared(). However long it takes, it does not show in the
    // results, which are the times the child programs report.
    Scratch() {
        std::string bytes(kCopyBytes, '\0');
        // The fixed seed gives the same bytes on every run, and the cast keeps the low 8 bits of
        // each random number.
        std::mt19937 random(7);
        for (char& byte : bytes) byte = static_cast<char>(random());
        rez_test::WriteWholeFile(directory.File("source"), bytes);
        mkdir(directory.File("many").c_str(), 0755);
        for (int index = 0; index < kEntries; ++index)
            rez_test::WriteWholeFile(directory.File("many/entry" + std::to_string(index)), "");
        // rez takes a directory after -p, so the plug-in is copied into one that holds nothing
        // else.
        plugins = directory.File("plugins");
        mkdir(plugins.c_str(), 0755);
        rez_test::WriteWholeFile(plugins + "/basics.so", rez_test::ReadWholeFile(BASICS_PLUGIN));
        chmod((plugins + "/basics.so").c_str(), 0755);
    }
    rez_test::TempDir directory;
    std::string plugins;
};

Scratch& Shared() {
    static Scratch scratch;
    return scratch;
}

// Runs the program; its standard output is the milliseconds its work took.
void Report(benchmark::State& state, const std::vector<std::string>& argv) {
    rez_test::ChildOptions options;
    // Ten minutes for each child program.
    options.timeout_ms = 600000;
    for (auto _ : state) {
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        if (result.exit_status != 0) {
            state.SkipWithError(("failed: " + result.err).c_str());
            return;
        }
        // The framework expects seconds: an output of "250" is recorded as 0.25. Start-up of the
        // interpreter is left out because the program started its own clock later.
        state.SetIterationTime(std::atof(result.out.c_str()) / 1000.0);
    }
}

// Wraps the work in a script, packs it once with the Python writer and lets Report run that same
// package in each iteration. The work may use dir and the included classes; start is taken by the
// clock.
void RunRez(benchmark::State& state, const std::string& name, const std::string& work) {
    Scratch& scratch = Shared();
    const std::string script = scratch.directory.File(name + ".js");
    // The includes stand before the clock starts, so loading the classes is not counted as work.
    rez_test::WriteWholeFile(script,
                             "var Console = include('Console'); var File = include('File');\n"
                             "var Blob = include('Blob'); var Directory = include('Directory');\n"
                             "var Process = include('Process');\n"
                             "var dir = '" + scratch.directory.path() + "';\n"
                             "var start = Date.now();\n" + work + "\nConsole.print(Date.now() - start);\n");
    const std::string package = scratch.directory.File(name + ".radiz");
    rez_test::RunChild({"python3", RADIZ_WRITER, "--name", name, "--out", package, "--script", script});
    Report(state, {REZ_BINARY, "-p", scratch.plugins, package});
}

// The counterpart of RunRez: the modules are likewise loaded before the clock starts. The program
// goes to node as one argument without a shell, so the quotes inside it need no escaping.
void RunNode(benchmark::State& state, const std::string& work) {
    Scratch& scratch = Shared();
    Report(state, {"node", "-e",
                   "const fs = require('fs'); const cp = require('child_process');\n"
                   "const dir = '" + scratch.directory.path() + "';\n"
                   "const start = Date.now();\n" + work + "\nprocess.stdout.write(String(Date.now() - start));\n"});
}

void BM_RezCopy100MiB(benchmark::State& state) {
    // Reads the whole source into memory and then writes it, as the Node version does, so both
    // copy in the same manner. The files are closed before the clock is read.
    RunRez(state, "Copy",
           "var from = new File(dir + '/source', File.READ);\n"
           "var to = new File(dir + '/copy-rez', File.CREATE_WRITE);\n"
           "to.write(from.read()); to.close(); from.close();\n");
}
void BM_NodeCopy100MiB(benchmark::State& state) {
    RunNode(state, "fs.writeFileSync(dir + '/copy-node', fs.readFileSync(dir + '/source'));");
}
// cp timed from Node around the whole cp process (its start-up is small).
void BM_CpCopy100MiB(benchmark::State& state) {
    RunNode(state, "cp.execFileSync('cp', [dir + '/source', dir + '/copy-cp']);");
}

void BM_RezSetAt1e6(benchmark::State& state) {
    // The blob gets no initial size and is filled in ascending order, so each call writes one
    // position past the previous one.
    RunRez(state, "SetAt", "var b = new Blob(); b.dynamic = true;\nfor (var i = 0; i < 1000000; i++) b.setAt(i, i);\n");
}
void BM_NodeArrayThenBuffer1e6(benchmark::State& state) {
    // The mask keeps the values within a byte. Building the array and converting it to a Buffer
    // are both timed.
    RunNode(state, "const a = []; for (let i = 0; i < 1000000; i++) a.push(i & 255); const b = Buffer.from(a);");
}

void BM_RezGetEntry20000(benchmark::State& state) {
    // Asks for the entries one index at a time, while the Node version below receives all names
    // from one readdirSync call.
    RunRez(state, "Entries",
           "var d = new Directory(dir + '/many'); var n = 0;\n"
           "for (var i = 0; i < d.numEntries; i++) if (d.getEntry(i) !== null) n++;\n");
}
void BM_NodeReaddir20000(benchmark::State& state) {
    RunNode(state, "let n = 0; for (const name of fs.readdirSync(dir + '/many')) if (name) n++;");
}

void BM_RezSpawnWait1000(benchmark::State& state) {
    // Waiting inside the loop keeps one child alive at a time, which is also what spawnSync does.
    RunRez(state, "Spawn", "for (var i = 0; i < 1000; i++) { var p = new Process('/bin/true'); p.wait(); }\n");
}
void BM_NodeSpawnSync1000(benchmark::State& state) {
    RunNode(state, "for (let i = 0; i < 1000; i++) cp.spawnSync('/bin/true');");
}

}  // namespace

// Manual time makes the framework use the figure set in Report in place of its own clock; here and
// below, three iterations mean three runs of the program.
BENCHMARK(BM_RezCopy100MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NodeCopy100MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpCopy100MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RezSetAt1e6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NodeArrayThenBuffer1e6)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RezGetEntry20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NodeReaddir20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RezSpawnWait1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NodeSpawnSync1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
