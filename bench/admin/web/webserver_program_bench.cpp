// A mapped program under rez's web server against lighttpd's mod_cgi running
// the same sh program, in one run: wrk -c16, one request per connection.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "web_peers.h"

namespace {

// Measures how many requests two web servers answer when the page is made by a shell program.
// Shared() builds the Peers once, on first use: the constructor writes the script, picks two
// ports, starts both servers and notes in ready whether both listen. BM_Program then points wrk at
// one of them, so the two results come from the same script file. If ready is false, both
// benchmarks are skipped with an error.
struct Peers {
    // Declared first so that it is destroyed last, after the two Peer objects whose files lie in
    // it.
    rez_test::TempDir directory;
    int rez_port = 0;
    int lighttpd_port = 0;
    web_bench::Peer rez;
    web_bench::Peer lighttpd;
    bool ready = false;

    Peers() {
        const std::string root = directory.File("root");
        const std::string bin = root + "/bin";
        mkdir(root.c_str(), 0755);
        mkdir(bin.c_str(), 0755);
        // $$ is the shell's process id, so an answer names the process that made it. The empty
        // line after Content-Type ends the CGI header.
        rez_test::WriteWholeFile(bin + "/hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nhello %s\\n' \"$$\"\n");
        chmod((bin + "/hello.sh").c_str(), 0755);
        rez_port = rez_test::FreeLoopbackPort();
        lighttpd_port = rez_test::FreeLoopbackPort();
        const std::string temp = directory.File("tmp");
        mkdir(temp.c_str(), 0700);
        rez = web_bench::StartRez(directory, "var w = new WebServer();\nw.mapBin('/bin', '" + bin +
                                                 "');\nw.startListening(" + std::to_string(rez_port) + ");\n",
                                  {"TMPDIR=" + temp});
        // The empty string in cgi.assign makes lighttpd execute the .sh file itself, which is why
        // the script needs its #! line and mode 0755.
        lighttpd = web_bench::StartLighttpd(
            directory, "server.document-root = \"" + root + "\"\nserver.bind = \"" + web_bench::ServerAddress() +
                           "\"\nserver.port = " + std::to_string(lighttpd_port) +
                           "\nserver.modules = (\"mod_cgi\")\ncgi.assign = (\".sh\" => \"\")\n");
        ready = rez.pid() > 0 && lighttpd.pid() > 0 && web_bench::Listening(rez_port) &&
                web_bench::Listening(lighttpd_port);
    }
};

Peers& Shared() {
    static Peers peers;
    return peers;
}

void BM_Program(benchmark::State& state, bool rez) {
    Peers& peers = Shared();
    if (!peers.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    // Four threads share the 16 connections, 4 each.
    web_bench::Wrk(state, {"-t4", "-c16", "-d10s", "-H", "Connection: close"},
                   "http://" + web_bench::ServerAddress() + ":" +
                       std::to_string(rez ? peers.rez_port : peers.lighttpd_port) + "/bin/hello.sh",
                   rez ? peers.rez.pid() : peers.lighttpd.pid());
}

// One iteration is a whole ten-second wrk run, so repeating it would only lengthen the benchmark.
BENCHMARK_CAPTURE(BM_Program, rez, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Program, lighttpd_mod_cgi, false)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
