// The status page that the frame shows for its own errors, and the restart
// page.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "serverconfig/outside_program.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

// Slot 0 the status block, every further slot the filler.
void PrintIntro(const PageStatus &status, const char *filler) {
    char name[] = "CFG_INTRO";
    config::TemplatePtr page(GetHtmlPage(name));
    if (!page) return;
    FillTemplate(*page, [&](int slot, const char *line) {
        if (slot == 0) {
            GenHeraldAppletParms(line, status);
            return;
        }
        GenHtmlLine(line, filler);
    });
}

constexpr const char *kProxyProgram = "/usr/sbin/kovproxy";

}  // namespace

void Cfg_IntroDisplayHandler(const PageStatus &status) { PrintIntro(status, ""); }

void RestartOutputHandler(PageStatus &status, const char *, ConfigFile *) {
    status.ok = 0;
    // the page waits for the start: it tells success only when the command runs
    const ProgramRun run = RunProgram({kProxyProgram, "-restart"}, Wait::Detached);
    if (run.started) {
        Report(status, "1", PageMessage(42, "The server restart has completed successfully."));
    } else {
        Report(status, "3", "Error....execlp of /usr/sbin/kovproxy failed");
        std::fputs("Error....execlp of /usr/sbin/kovproxy failed \n", stderr);
    }
    PrintIntro(status, " ");
    std::fflush(stderr);
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace serverconfig
