// conftool: drives the configuration library from standard input, one
// command a line, fields split by one TAB, for tests and benchmarks. In
// arguments and printed texts \n, \r, \t, \0 and \\ stand for LF, CR, TAB, NUL
// and backslash.

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/chain.h"
#include "config/config_file.h"
#include "config/form_input.h"
#include "config/html_page.h"
#include "config/rule_functions.h"
#include "config/rule_table.h"
#include "stdout_capture.h"

namespace {

using config_test::Escape;
using config_test::Unescape;

std::vector<std::string> SplitFields(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(Unescape(line.substr(start, tab - start)));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool ReadCommand(std::string &line) {
    line.clear();
    for (int c; (c = std::fgetc(stdin)) != EOF;) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

void PrintLine(const std::string &text) {
    const std::string escaped = Escape(text) + "\n";
    std::fwrite(escaped.data(), 1, escaped.size(), stdout);
}

// A free-standing list of the given lines, in order.
ConfigLine *ListOf(const std::vector<std::string> &fields, size_t from) {
    ConfigLine *first = nullptr;
    for (size_t i = fields.size(); i > from; --i) {
        ConfigLine *line = config::NewLine(fields[i - 1]);
        line->next = first;
        if (first != nullptr) first->previous = line;
        first = line;
    }
    return first;
}

class Tool {
public:
    ~Tool() { HTTPDConfigClose(config_, 0); }

    void Run(const std::vector<std::string> &f) {
        const std::string &command = f[0];
        const auto arg = [&f](size_t i) -> const std::string & {
            static const std::string empty;
            return i < f.size() ? f[i] : empty;
        };
        if (command == "open") {
            HTTPDConfigClose(config_, 0);
            config_ = HTTPDConfigOpen(arg(1).c_str());
            PrintLine(config_ != nullptr ? "open ok" : "open failed");
        } else if (command == "files") {
            for (ConfigFile *file = config_; file != nullptr; file = file->next_file) PrintLine(file->path);
        } else if (command == "rules") {
            ConfigLine *rules = HTTPDGetRules(config_, HTTPDRuleToID(arg(1).c_str()));
            for (ConfigLine *line = rules; line != nullptr; line = line->next)
                PrintLine(std::string(config::LineBytes(*line)));
            LinesFree(rules);
            PrintLine("end");
        } else if (command == "ruleid") {
            PrintLine(std::to_string(HTTPDRuleToID(arg(1).c_str())));
        } else if (command == "match") {
            PrintLine(std::to_string(HTTPDRuleMatch(arg(2).c_str(), HTTPDRuleToID(arg(1).c_str()))));
        } else if (command == "replace") {
            HTTPDReplaceRules(config_, HTTPDRuleToID(arg(1).c_str()), ListOf(f, 3), std::atoi(arg(2).c_str()));
        } else if (command == "add") {
            HTTPDAddRules(config_, HTTPDRuleToID(arg(1).c_str()), ListOf(f, 2));
        } else if (command == "remove") {
            ConfigLine *list = ListOf(f, 2);
            LinesFree(HTTPDRemoveRules(config_, HTTPDRuleToID(arg(1).c_str()), list));
        } else if (command == "addstr") {
            ConfigLine *line = LinesAddStr(arg(2).empty() ? nullptr : arg(2).c_str(), config_, arg(3).c_str(),
                                           std::atoi(arg(1).c_str()));
            if (line != nullptr && line->next == nullptr && line->previous == nullptr && !IsLinked(line))
                LinesFree(line);
        } else if (command == "write") {
            PrintLine(HTTPDConfigWrite(config_) == 0 ? "write 0" : "write -1");
        } else if (command == "close") {
            HTTPDConfigClose(config_, 0);
            config_ = nullptr;
        } else if (command == "sleep") {
            std::fflush(stdout);
            ::poll(nullptr, 0, std::atoi(arg(1).c_str()));
        } else if (command == "echo") {
            PrintLine(arg(1));
        } else {
            RunMore(command, f, arg);
        }
        std::fflush(stdout);
    }

private:
    template <typename Arg>
    void RunMore(const std::string &command, const std::vector<std::string> &f, const Arg &arg);

    bool IsLinked(const ConfigLine *line) const {
        for (ConfigFile *file = config_; file != nullptr; file = file->next_file)
            if (file->first_line == line) return true;
        return false;
    }

    ConfigFile *config_ = nullptr;
};

}  // namespace

template <typename Arg>
void Tool::RunMore(const std::string &command, const std::vector<std::string> &, const Arg &arg) {
    if (command == "validate") {
        char *message = ValidateField(arg(1).c_str(), arg(2).c_str());
        PrintLine(message == nullptr ? "valid" : std::string("invalid ") + message);
        std::free(message);
    } else if (command == "form") {
        FormArg *arguments = ReadArguments(std::atoi(arg(1).c_str()));
        for (FormArg *a = arguments; a != nullptr; a = a->next)
            PrintLine(a->value != nullptr ? std::string(a->name) + "=" + a->value : std::string(a->name));
        FreeArguments(arguments);
        PrintLine("end");
    } else if (command == "page") {
        std::string name = arg(1);
        PageTemplate *page = GetHtmlPage(name.data());
        if (page == nullptr) {
            PrintLine("no page");
            return;
        }
        for (int k = 0; k < PAGE_TEMPLATE_LINES && *page->line[k] != '\0'; ++k) PrintLine(page->line[k]);
        std::free(page);
        PrintLine("end");
    } else if (command == "gen-table") {
        int rows = 0;
        const std::string out = config_test::CaptureStdout([&] {
            rows = GenTableItems(arg(4).c_str(), arg(1).c_str(), std::atoi(arg(2).c_str()), std::atoi(arg(3).c_str()),
                                 config_);
        });
        PrintLine(out);
        PrintLine("rows " + std::to_string(rows));
    } else if (command == "gen-options") {
        PrintLine(config_test::CaptureStdout([&] {
            GenOptionString(arg(4).c_str(), std::atoi(arg(1).c_str()), std::atoi(arg(2).c_str()),
                            std::atoi(arg(3).c_str()));
        }));
    } else {
        std::fprintf(stderr, "conftool: unknown command \"%s\"\n", command.c_str());
    }
}

int main() {
    Tool tool;
    for (std::string line; ReadCommand(line);) {
        if (line.empty()) continue;
        tool.Run(SplitFields(line));
    }
    return 0;
}
