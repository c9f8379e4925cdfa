// The pages in German: with the German catalogues installed and a German
// locale, serverconfig prints the German sets, with German figures; what the
// German catalogues lack keeps its English text; and every German set keeps
// the markup, fields and slots of its English set, so the handlers fill it
// as they fill the English one.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "cgi_site.h"

namespace serverconfig_test {
namespace {

class GermanPages : public CgiSite {
protected:
    void SetUp() override {
        CgiSite::SetUp();
        AddGermanCatalogues();
    }

    rez_test::ChildResult Run(const std::string &page, const char *locale = "de_DE.UTF-8") {
        return RunDirect({{"PACKAGE_TYPE", "3"}, {"SERVER_ROOT", ServerRoot()}, {"REQUEST_METHOD", "GET"},
                          {"PATH_INFO", page}, {"RULE_FILE", ConfPath()}, {"LC_ALL", locale}});
    }
};

TEST_F(GermanPages, BasicSettingsAreGerman) {
    WriteConf("Port 80\nHostName proxy.example\n");
    const rez_test::ChildResult run = Run("/BASIC");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("<title>Grundeinstellungen</title>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<tr><td>Hostname</td><td><input type='text' name='HostName' value='proxy.example'>"),
              std::string::npos);
    // UTF-8, as the page says, whatever code set the locale's table names
    EXPECT_NE(run.out.find("value='\xC3\x9C" "bernehmen'"), std::string::npos);
    EXPECT_NE(run.out.find("<p>Nachricht: <span id='message'>Bereit</span></p>"), std::string::npos);
}

TEST_F(GermanPages, FiguresUseTheDecimalComma) {
    WriteConf("Port 80\n");
    const rez_test::ChildResult run = Run("/LMF");
    EXPECT_NE(run.out.find("<title>Last-Modified-Faktoren</title>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<OPTION>0&#44&#49&#52<OPTION>0&#44&#49&#54"), std::string::npos) << run.out;
}

TEST_F(GermanPages, WhatIsNotTranslatedStaysEnglish) {
    WriteConf("Port 80\n");
    // a page the German catalogue lacks: its English set, in the German status block
    const rez_test::ChildResult untranslated = Run("/ACCCONF");
    EXPECT_NE(untranslated.out.find("<title>Access Log Filters</title>"), std::string::npos) << untranslated.out;
    EXPECT_NE(untranslated.out.find("<p>Nachricht: <span id='message'>Bereit</span></p>"), std::string::npos);
    // the German catalogues change nothing for an English locale
    const rez_test::ChildResult english = Run("/BASIC", "en_US.UTF-8");
    EXPECT_NE(english.out.find("<title>Basic Settings</title>"), std::string::npos) << english.out;
    EXPECT_NE(english.out.find("<span id='message'>Ready</span>"), std::string::npos);
}

// ---- the German sources against the English ones ----

// The array sets of a bundle body: number -> messages, escapes resolved.
std::map<int, std::vector<std::string>> Sets(const std::string &body) {
    std::map<int, std::vector<std::string>> sets;
    std::vector<std::string> *current = nullptr;
    for (size_t at = 0; at < body.size();) {
        if (body.compare(at, 2, "//") == 0) {
            at = body.find('\n', at);
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(body[at])) && (at == 0 || !std::isalnum(static_cast<unsigned char>(body[at - 1])))) {
            const size_t colon = body.find(":array", at);
            if (colon != std::string::npos && body.find_first_not_of("0123456789", at) == colon) {
                current = &sets[std::stoi(body.substr(at, colon - at))];
                at = colon + 6;
                continue;
            }
        }
        if (body[at] == '}') current = nullptr;
        if (body[at] == '"') {
            std::string text;
            for (++at; at < body.size() && body[at] != '"'; ++at) {
                if (body[at] == '\\' && at + 1 < body.size()) {
                    ++at;
                    text += body[at] == 'n' ? '\n' : body[at];
                } else {
                    text += body[at];
                }
            }
            if (current != nullptr) current->push_back(text);
        }
        ++at;
    }
    return sets;
}

// What a translation must leave alone: every tag (a submit button's label
// aside) and every slot, in order.
std::vector<std::string> Skeleton(const std::string &message) {
    static const std::regex kPart("<[^>]*>|%%|%[sd]");
    static const std::regex kSubmitLabel("(type='submit'[^>]*value=')[^']*'");
    std::vector<std::string> parts;
    for (auto it = std::sregex_iterator(message.begin(), message.end(), kPart); it != std::sregex_iterator(); ++it)
        parts.push_back(std::regex_replace(it->str(), kSubmitLabel, "$1'"));
    return parts;
}

TEST(GermanCatalogues, EverySetKeepsTheMarkupFieldsAndSlotsOfItsEnglishSet) {
    for (const char *catalog : {"HTMLForm", "htmlprox", "config"}) {
        SCOPED_TRACE(catalog);
        const auto english = Sets(BundleBody(catalog));
        const auto german = Sets(BundleBody(catalog, "de"));
        ASSERT_FALSE(german.empty());
        for (const auto &[set, messages] : german) {
            SCOPED_TRACE("set " + std::to_string(set));
            const auto found = english.find(set);
            ASSERT_NE(found, english.end()) << "a set English lacks";
            ASSERT_EQ(messages.size(), found->second.size());
            for (size_t k = 0; k < messages.size(); ++k)
                EXPECT_EQ(Skeleton(messages[k]), Skeleton(found->second[k])) << messages[k] << "\n" << found->second[k];
        }
    }
}

}  // namespace
}  // namespace serverconfig_test
