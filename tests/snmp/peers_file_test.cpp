/*
 * Exercises find_peer on text held in memory, so no peers file is read. The name must match a
 * whole field, including its case, and the first matching line supplies the entry.
 */
#include <gtest/gtest.h>

#include "snmp/dorrik/peers_file.h"

namespace snmp {
namespace {

TEST(PeersFile, FindsTheFirstLineOfTheName) {
    const std::string text =
        "# dorrik2 1.3.6.1.4.1.1 commented\n"
        "other 1.3.6.1.4.1.5 otherpw\n"
        "dorrik2\t1.3.6.1.4.1.2.2.1.1.1 secret extra fields # trailing comment\n"
        "dorrik2 1.3.6.1.4.1.9 second\n";
    const auto entry = find_peer(text, "dorrik2");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->line_number, 3);
    EXPECT_EQ(entry->identity, "1.3.6.1.4.1.2.2.1.1.1");
    EXPECT_EQ(entry->password, "secret");
    EXPECT_FALSE(find_peer(text, "Dorrik2").has_value()) << "names match case";
    EXPECT_FALSE(find_peer(text, "dorrik").has_value());
}

TEST(PeersFile, QuotesSeparateFieldsAndCommentsCut) {
    const auto quoted = find_peer("dorrik2 1.3.6.1 \"pass word\"\n", "dorrik2");
    ASSERT_TRUE(quoted.has_value());
    // The quote works as a separator, so the quoted text splits at its blank and the password is
    // only the first half.
    EXPECT_EQ(quoted->password, "pass");
    const auto cut = find_peer("dorrik2 1.3.6.1 pw#rest\n", "dorrik2");
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->password, "pw");
    const auto no_password = find_peer("dorrik2 1.3.6.1\n", "dorrik2");
    ASSERT_TRUE(no_password.has_value());
    EXPECT_EQ(no_password->password, "");
}

TEST(PeersFile, LongLinesAreReadInPieces) {
    const std::string text = std::string(8191, 'x') + "dorrik2 1.3.6 pw\n";
    const auto entry = find_peer(text, "dorrik2");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->line_number, 2);
}

}  // namespace
}  // namespace snmp
