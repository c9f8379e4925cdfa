// The administration application's texts live in its catalogues: every
// message its pages (@n) and its script's parts (T(lang, n)) use is there in
// both languages, and the two catalogues hold the same messages.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "process/whole_file.h"

namespace {

// Collects the message numbers that pages and script parts refer to, and checks them against those
// defined in the two catalogues. Numbers does both jobs: it reads the first capture group of each
// match as an integer, so a pattern given to it must have a digits-only first group. Repeated
// references collapse in the set.
std::set<int> Numbers(const std::string& text, const std::regex& pattern) {
    std::set<int> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        found.insert(std::stoi((*it)[1]));
    return found;
}

TEST(AdminCatalog, EveryTextIsInBothLanguages) {
    const std::string source = ADMIN_SOURCE_DIR;
    std::set<int> used;
    for (const char* page : {"index.html", "applications.html", "files.html", "view.html", "proxy.html", "login.html",
                             "confirm.html", "quit.html", "needadmin.html", "403.html"}) {
        const std::set<int> refs = Numbers(rez_test::ReadWholeFile(source + "/pages/" + page), std::regex("@([0-9]+)"));
        // A page without references means the pattern or the page changed, and the test would
        // otherwise pass without checking it.
        EXPECT_FALSE(refs.empty()) << page;
        used.insert(refs.begin(), refs.end());
    }
    std::set<int> script;
    for (const char* part : {"base", "daemon", "login", "machine", "applications", "files", "configuration", "server"}) {
        // The first argument may be a name or a call with one lower-case name, so T(f(x), 12)
        // yields 12 as T(lang, 12) does.
        const std::set<int> refs = Numbers(rez_test::ReadWholeFile(source + "/script/" + part + ".js"),
                                           std::regex("T\\((?:lang|[a-zA-Z]+(?:\\([a-z]+\\))?), ([0-9]+)\\)"));
        script.insert(refs.begin(), refs.end());
    }
    EXPECT_GT(script.size(), 100u);
    used.insert(script.begin(), script.end());
    // Text is required between the tags, so an empty message counts as absent.
    const std::regex message("<AUTO([0-9]+)>[^<]+</AUTO[0-9]+>");
    const std::set<int> en = Numbers(rez_test::ReadWholeFile(source + "/messages/en.xml"), message);
    const std::set<int> de = Numbers(rez_test::ReadWholeFile(source + "/messages/de.xml"), message);
    for (int n : used) {
        EXPECT_TRUE(en.count(n)) << "AUTO" << n << " is not in en.xml";
        EXPECT_TRUE(de.count(n)) << "AUTO" << n << " is not in de.xml";
    }
    // This also catches messages that nothing uses but only one language has.
    EXPECT_EQ(en, de);
}

}  // namespace
