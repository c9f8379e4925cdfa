// Opening a chain and writing it back: every file byte for byte, includes
// followed breadth first, lines placed by anchor text.

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "config/chain.h"
#include "config/config_file.h"
#include "config_fixture.h"

namespace {

using config_test::ConfigTest;

std::set<std::string> Entries(const std::string &directory) {
    std::set<std::string> names;
    DIR *dir = ::opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (const dirent *entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}

class Chain : public ConfigTest {};

TEST_F(Chain, IncludesAreReadBreadthFirstOnceEachAndWrittenBackUnchanged) {
    const struct {
        const char *name;
        const char *bytes;
    } files[] = {
        {"kovproxy.conf",
         "# main file\r\n"
         "ConfigFile  a.conf   # the first include\n"
         "rcaCONFIGFILE\tb.conf\n"
         "  configfile ignored.conf\n"
         "configfile #nothing here\n"
         "CONFIGFILE   \n"
         "Port 80\n"},
        {"a.conf", "configFile c.conf\nConfigFile kovproxy.conf\nconfigfile a.conf\nHostName a\n"},
        {"b.conf", "ConfigFile d\\#1.conf # the backslash stays\nconfigfile c.conf\nconfigfile a.conf"},
        {"c.conf", "configfile b.conf\r\nGC 1\r\n"},
        {"d\\#1.conf", "Gc 2\n\n\n"},
        {"ignored.conf", "Port 1\n"},
    };
    for (const auto &file : files) Write(file.name, file.bytes);
    const auto out = Tool({"open\tkovproxy.conf", "files", "write", "close"});
    const std::vector<std::string> want = {"open ok",     "kovproxy.conf", "a.conf", "b.conf",
                                           "c.conf",      "d\\\\#1.conf",  "write 0"};
    EXPECT_EQ(out, want);
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(Read(file.name), file.bytes);
    }
    std::set<std::string> names;
    for (const auto &file : files) names.insert(file.name);
    names.insert(".script1");
    EXPECT_EQ(Entries(dir_.path()), names) << "no temporary file is left behind";
}

TEST_F(Chain, EveryByteOfEveryLineSurvivesARoundTrip) {
    std::string high;
    for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one newline", "\n"},
        {"no final newline", "Port 80\nHostName x"},
        {"CRLF throughout", "Port 80\r\nHostName x\r\n"},
        {"CR alone", "a\rb\r"},
        {"a line of 2,500 characters", "Port 80\n" + std::string(2500, 'x') + "\nGC 1\n"},
        {"a line of 100,000 characters without a line end", "Port 80\n" + std::string(100000, 'y')},
        {"NUL bytes inside lines", std::string("Port 80\0junk\nA\0\0B\n\0", 20)},
        {"bytes 0x80 to 0xFF", "HostName " + high + "\n" + high},
        {"a NUL past the text area", std::string(1500, 'z') + std::string("\0tail\n", 6)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write("kovproxy.conf", c.bytes);
        ConfigFile *config = HTTPDConfigOpen(Path("kovproxy.conf").c_str());
        ASSERT_NE(config, nullptr);
        EXPECT_EQ(HTTPDConfigClose(config, 1), 0);
        EXPECT_EQ(Read("kovproxy.conf"), c.bytes);
    }
}

TEST_F(Chain, LongLinesAreOneNodeWhoseTextShowsTheirStart) {
    const std::string long_line = "Port 80 " + std::string(2500, 'x') + "\n";
    Write("kovproxy.conf", long_line + "GC 1\n");
    ConfigFile *config = HTTPDConfigOpen(Path("kovproxy.conf").c_str());
    ASSERT_NE(config, nullptr);
    const ConfigLine *first = config->first_line;
    EXPECT_EQ(std::strlen(first->text), 1027u);
    EXPECT_EQ(config::LineBytes(*first), long_line);
    EXPECT_STREQ(first->next->text, "GC 1\n");
    EXPECT_STREQ(first->next->next->text, "") << "a file ending in a newline ends with an empty line";
    // a handler that changes the text means to change the line
    std::strcpy(config->first_line->text, "Port 81\n");
    EXPECT_EQ(config::LineBytes(*config->first_line), "Port 81\n");
    EXPECT_EQ(HTTPDConfigClose(config, 1), 0);
    EXPECT_EQ(Read("kovproxy.conf"), "Port 81\nGC 1\n");
}

TEST_F(Chain, FiveThousandLinesInTwentyOneFiles) {
    std::string main_file;
    std::vector<std::pair<std::string, std::string>> written;
    for (int file = 1; file <= 20; ++file) {
        const std::string name = "inc" + std::to_string(file) + ".conf";
        main_file += "ConfigFile " + name + "\n";
        std::string body;
        for (int line = 0; line < 240; ++line)
            body += (line % 7 == 0 ? "# note " : "Pass /p" + std::to_string(line) + "/* ") +
                    std::to_string(file * 1000 + line) + (line % 3 == 0 ? "\r\n" : "\n");
        written.emplace_back(name, body);
        Write(name, body);
    }
    for (int line = 0; line < 200; ++line) main_file += "Map /m" + std::to_string(line) + " /x\n";
    Write("kovproxy.conf", main_file);
    EXPECT_EQ(Tool({"open\tkovproxy.conf", "write", "close"}), (std::vector<std::string>{"open ok", "write 0"}));
    EXPECT_EQ(Read("kovproxy.conf"), main_file);
    for (const auto &[name, body] : written) EXPECT_EQ(Read(name), body) << name;
}

TEST_F(Chain, MissingMainFileIsCreatedEmptyAndMissingIncludesAreLeftOut) {
    Write("kovproxy.conf", "ConfigFile gone/nowhere.conf\n");
    EXPECT_EQ(Tool({"open\tnew.conf", "files", "write", "close"}),
              (std::vector<std::string>{"open ok", "new.conf", "write 0"}));
    EXPECT_EQ(Read("new.conf"), "");
    EXPECT_EQ(Tool({"open\tkovproxy.conf", "files", "close"}),
              (std::vector<std::string>{"open ok", "kovproxy.conf"}));
    EXPECT_EQ(Tool({"open\t", "open\tsub/none/x.conf"}), (std::vector<std::string>{"open failed", "open failed"}));
}

TEST_F(Chain, LinesAddStrPlacesTheNewLineByItsAnchor) {
    const struct {
        const char *name;
        const char *mode;
        const char *anchor;
        const char *want_main;
        const char *want_include;
    } cases[] = {
        {"before the first line of an include", "1", "hostname A\\n", "ConfigFile inc.conf\nPort 80\n",
         "New 1\nHostName a\nGC 1"},
        {"after a line, in any case", "2", "PORT 80\\n", "ConfigFile inc.conf\nPort 80\nNew 1\n", "HostName a\nGC 1"},
        {"no anchor: after the last line, which gets a line end first", "2", "", "ConfigFile inc.conf\nPort 80\n",
         "HostName a\nGC 1\nNew 1\n"},
        {"another mode links nothing", "3", "Port 80\\n", "ConfigFile inc.conf\nPort 80\n", "HostName a\nGC 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Write("kovproxy.conf", "ConfigFile inc.conf\nPort 80\n");
        Write("inc.conf", "HostName a\nGC 1");
        const std::string addstr = std::string("addstr\t") + c.mode + "\t" + c.anchor + "\tNew 1\\n";
        EXPECT_EQ(Tool({"open\tkovproxy.conf", addstr, "write", "close"}),
                  (std::vector<std::string>{"open ok", "write 0"}));
        EXPECT_EQ(Read("kovproxy.conf"), c.want_main);
        EXPECT_EQ(Read("inc.conf"), c.want_include);
    }
}

TEST(ConfigLines, ListsLinkAndUnlink) {
    ConfigLine *list = LinesNew(3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(LinesNew(0), nullptr);
    EXPECT_EQ(list->previous, nullptr);
    EXPECT_EQ(list->next->next->next, nullptr);
    EXPECT_EQ(list->next->next->previous, list->next);
    ConfigLine *extra = LinesNew(2);
    LineSetText(extra, "x\n");
    ConfigLine *old_second = list->next;
    EXPECT_EQ(LinesAdd(list, extra), old_second) << "returns what now follows the inserted list";
    EXPECT_EQ(list->next, extra);
    ConfigLine *second = LineRemove(extra);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(list->next->previous, list);
    ConfigLine *copy = LinesNew(1);
    LineCopyData(copy, second);
    EXPECT_STREQ(copy->text, "x\n");
    ConfigFile file{};
    file.first_line = list;
    EXPECT_EQ(LinesAddTop(&file, copy), list);
    EXPECT_EQ(file.first_line, copy);
    EXPECT_EQ(list->previous, copy);
    EXPECT_EQ(LinesAddTop(&file, nullptr), nullptr);
    LinesFree(file.first_line);
    LinesFree(second);
}

TEST(ConfigLines, WriteClassesOfLines) {
    const struct {
        const char *text;
        int want;
    } cases[] = {
        {"", 3},          {"  \t\n", 3},          {"# comment\n", 2},     {"{\n", 2},
        {"}\n", 2},       {"(PicsRule-1.0\n", 2}, {"\"quoted\" x\n", 2},  {"@=host x\n", 2},
        {"a=b c\n", 2},   {"xPicsRule-1.0y\n", 2}, {"Port 80\n", 1},      {"Port\n", 4},
        {"  Port  \n", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ConfigLine *line = LinesNew(1);
        LineSetText(line, c.text);
        EXPECT_EQ(IsWriteLine(line), c.want);
        LinesFree(line);
    }
}

}  // namespace
