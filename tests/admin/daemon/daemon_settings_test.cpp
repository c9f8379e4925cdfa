/*
 * Checks how ReadDaemonSettings turns DRUNAMD_ variables into settings, with a map standing in for
 * the process environment so that no real variable is read or changed. A value that is malformed
 * or out of range leaves its setting at the default and adds an entry to the rejected list. The
 * table therefore compares both the four settings and the number of rejections.
 */
#include "admin/daemon/startup/daemon_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Environment = std::map<std::string, std::string>;

SettingsRead Read(const Environment& environment) {
    return ReadDaemonSettings([&](const char* name) -> const char* {
        // A name absent from the map gives nullptr, as getenv does. That differs from a variable
        // set to an empty string, which the last table row counts as rejected. The returned
        // pointer stays valid because the map outlives the call.
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    });
}

TEST(DrunamdSettings, UnsetVariablesGiveTheDefaults) {
    const SettingsRead read = Read({});
    EXPECT_EQ(read.settings.request_timeout, std::chrono::seconds(30));
    EXPECT_EQ(read.settings.max_connections, 64u);
    EXPECT_EQ(read.settings.login_failure_delay, std::chrono::milliseconds(2000));
    EXPECT_EQ(read.settings.logins_per_address, 3u);
    EXPECT_TRUE(read.rejected.empty());
}

TEST(DrunamdSettings, WholeNumbersInRangeAreTakenAndOthersKeepTheDefault) {
    const struct {
        const char* name;
        Environment environment;
        // Rows that give {} expect the defaults, so DaemonSettings must carry them in its own
        // member initialisers. A row that changes one field spells out the rest, such as 64 and 3
        // under "upper ends".
        DaemonSettings want;
        std::size_t rejected;
    } cases[] = {
        {"every setting",
         {{"DRUNAMD_REQUEST_TIMEOUT", "5"},
          {"DRUNAMD_MAX_CONNECTIONS", "8"},
          {"DRUNAMD_LOGIN_FAILURE_DELAY", "0"},
          {"DRUNAMD_LOGINS_PER_ADDRESS", "1"}},
         {std::chrono::seconds(5), 8, std::chrono::milliseconds(0), 1},
         0},
        {"upper ends", {{"DRUNAMD_REQUEST_TIMEOUT", "3600"}, {"DRUNAMD_LOGIN_FAILURE_DELAY", "60000"}},
         {std::chrono::seconds(3600), 64, std::chrono::milliseconds(60000), 3}, 0},
        {"zero where a place or a second is needed",
         {{"DRUNAMD_REQUEST_TIMEOUT", "0"}, {"DRUNAMD_MAX_CONNECTIONS", "0"}, {"DRUNAMD_LOGINS_PER_ADDRESS", "0"}},
         {},
         3},
        {"past the range", {{"DRUNAMD_REQUEST_TIMEOUT", "3601"}, {"DRUNAMD_MAX_CONNECTIONS", "99999999999999999999"}},
         {}, 2},
        {"not a whole number",
         {{"DRUNAMD_REQUEST_TIMEOUT", "5s"},
          {"DRUNAMD_MAX_CONNECTIONS", "-1"},
          {"DRUNAMD_LOGIN_FAILURE_DELAY", " 100"},
          {"DRUNAMD_LOGINS_PER_ADDRESS", ""}},
         {},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsRead read = Read(c.environment);
        EXPECT_EQ(read.settings.request_timeout, c.want.request_timeout);
        EXPECT_EQ(read.settings.max_connections, c.want.max_connections);
        EXPECT_EQ(read.settings.login_failure_delay, c.want.login_failure_delay);
        EXPECT_EQ(read.settings.logins_per_address, c.want.logins_per_address);
        EXPECT_EQ(read.rejected.size(), c.rejected);
    }
    // The table compares just the count of rejections; here the recorded text is checked, which
    // joins the name and the unchanged value with an equals sign.
    const SettingsRead named = Read({{"DRUNAMD_MAX_CONNECTIONS", "many"}});
    ASSERT_EQ(named.rejected.size(), 1u);
    EXPECT_EQ(named.rejected[0], "DRUNAMD_MAX_CONNECTIONS=many");
}

}  // namespace
