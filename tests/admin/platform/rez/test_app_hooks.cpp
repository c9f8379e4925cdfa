// Stand-ins for the application runtime and the shell, which this build does not
// have: they let the tests drive rez's start-up, run and shut-down order through
// the hooks. A package file holds one instruction: "exit N" runs and ends with
// code N; "throw TEXT" fails to start with that error text.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/platform/rez/rez_app_hooks.h"
#include "runtime/core/deru_error.h"

namespace {

std::string Joined(const std::vector<sstring>& texts) {
    std::string joined;
    for (const auto& text : texts) joined += std::string(joined.empty() ? "" : " ") + text.c_str();
    return joined;
}

class ScriptedApp final : public Runnable {
public:
    ScriptedApp(const sstring& file, const std::vector<sstring>& arguments, const std::vector<sstring>& paths) {
        std::ifstream in(file.c_str());
        std::string verb;
        in >> verb;
        if (verb == "throw") {
            std::string text;
            std::getline(in >> std::ws, text);
            throw deruError(0, sstring(text.c_str()));
        }
        in >> exit_code_;
        report_ = "app ran: args=[" + Joined(arguments) + "] paths=[" + Joined(paths) + "]\n";
    }
    bool Run() override {
        std::fputs(report_.c_str(), stdout);
        return true;
    }
    int exit_code() const { return exit_code_; }

private:
    std::string report_;
    int exit_code_ = 0;
};

class ScriptedShell final : public Runnable {
public:
    bool Run() override {
        std::fputs("shell ran\n", stdout);
        return true;
    }
};

std::unique_ptr<Runnable> CreateApp(const sstring& file, const std::vector<sstring>& arguments,
                                    const std::vector<sstring>& paths) {
    return std::make_unique<ScriptedApp>(file, arguments, paths);
}

int ExitCodeOf(Runnable& app) { return static_cast<ScriptedApp&>(app).exit_code(); }

std::unique_ptr<Runnable> CreateShell() { return std::make_unique<ScriptedShell>(); }

}  // namespace

const RezApplicationHooks& GetRezApplicationHooks() {
    static const RezApplicationHooks hooks{&CreateApp, &ExitCodeOf, &CreateShell};
    return hooks;
}
