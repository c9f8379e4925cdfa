// The web server's settings from their texts: whole decimal numbers in range,
// and the default with a warning for anything else.
#include "admin/web/web_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace web;

// Runs the parser of one setting through a table of texts, then the reader of all settings through
// two callbacks, one that looks up a name and one that takes warning lines. A map plays the
// environment: a round assigns the map, calls read, and checks the settings together with the
// warnings. ReadSettings starts from the defaults in every round, so no value carries over from
// the round before.
TEST(WebSettings, TakesOnlyWholeNumbersInRange) {
    const struct {
        const char* text;
        std::optional<unsigned long> want;
    } cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},   {"1", 1},           {"64", 64},           {"007", 7},
        {"100", 100},            {"101", std::nullopt}, {"0", std::nullopt}, {"-5", std::nullopt}, {"+5", std::nullopt},
        {" 5", std::nullopt},    {"5 ", std::nullopt}, {"5k", std::nullopt}, {"0x10", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(none)");
        // The limit of 100 is inclusive, so "100" passes and "101" gives nothing. Leading zeros do
        // not mean octal: "007" is 7.
        EXPECT_EQ(ParseSetting(c.text, 100), c.want);
    }
}

TEST(WebSettings, UnsetOrWrongTextsKeepTheirDefaults) {
    std::map<std::string, std::string> environment;
    std::vector<std::string> warnings;
    // The old warnings go first, so a round sees only its own.
    auto read = [&] {
        warnings.clear();
        return ReadSettings(
            [&](const char* name) {
                // A missing name gives null, while a name set to "" gives a pointer to an empty
                // text; the last round relies on that difference to get its warning.
                auto found = environment.find(name);
                return found == environment.end() ? nullptr : found->second.c_str();
            },
            [&](const std::string& line) { warnings.push_back(line); });
    };
    Settings settings = read();
    EXPECT_EQ(settings.maxConnections, 2048u);
    EXPECT_EQ(settings.sendSeconds, 30u);
    EXPECT_TRUE(warnings.empty());

    environment = {{"REZ_WEB_MAX_CONNECTIONS", "64"}, {"REZ_WEB_SEND_TIMEOUT", "5"}};
    settings = read();
    EXPECT_EQ(settings.maxConnections, 64u);
    EXPECT_EQ(settings.sendSeconds, 5u);
    EXPECT_TRUE(warnings.empty());

    environment = {{"REZ_WEB_MAX_CONNECTIONS", "100001"}, {"REZ_WEB_SEND_TIMEOUT", ""}};
    settings = read();
    EXPECT_EQ(settings.maxConnections, 2048u);
    EXPECT_EQ(settings.sendSeconds, 30u);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "REZ_WEB_MAX_CONNECTIONS '100001' is no number from 1 to 100000; 2048 is used",
                            "REZ_WEB_SEND_TIMEOUT '' is no number from 1 to 3600; 30 is used",
                        }));
}
