#include "config_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "config/chain.h"
#include "process/whole_file.h"

namespace config_test {

void ConfigTest::SetUp() {
    char *current = ::getcwd(nullptr, 0);
    previous_directory_ = current != nullptr ? current : "/";
    std::free(current);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
}

void ConfigTest::TearDown() {
    if (::chdir(previous_directory_.c_str()) != 0) ADD_FAILURE() << "chdir back failed";
}

void ConfigTest::Write(const std::string &name, const std::string &bytes) const {
    rez_test::WriteWholeFile(Path(name), bytes);
}

std::string ConfigTest::Read(const std::string &name) const { return rez_test::ReadWholeFile(Path(name)); }

rez_test::ChildResult ConfigTest::ToolResult(const std::vector<std::string> &commands,
                                             rez_test::ChildOptions options) const {
    static int scripts = 0;
    const std::string script = dir_.File(".script" + std::to_string(++scripts));
    std::string text;
    for (const std::string &command : commands) text += command + "\n";
    rez_test::WriteWholeFile(script, text);
    options.input_path = script;
    if (options.working_directory.empty()) options.working_directory = dir_.path();
    if (options.timeout_ms < 90000) options.timeout_ms = 90000;
    return rez_test::RunChild({CONFTOOL}, options);
}

std::vector<std::string> ConfigTest::Tool(const std::vector<std::string> &commands,
                                          const rez_test::ChildOptions &options) const {
    const rez_test::ChildResult result = ToolResult(commands, options);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return SplitLines(result.out);
}

std::string Golden(const std::string &name) {
    const std::string path = std::string(CONFIG_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "golden file " << path << " is missing";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ExpectGolden(const std::string &actual, const std::string &name) {
    const char *update = std::getenv("CONFIG_GOLDEN_UPDATE");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(std::string(CONFIG_GOLDEN_DIR) + "/" + name, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, Golden(name)) << "golden file " << name;
}

std::string ChainText(const ConfigFile *config) {
    std::string text;
    for (; config != nullptr; config = config->next_file)
        text += std::string("==> ") + config->path + "\n" + config::RenderFile(*config);
    return text;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        lines.push_back(text.substr(start, newline - start));
        if (newline == std::string::npos) break;
        start = newline + 1;
    }
    return lines;
}

}  // namespace config_test
