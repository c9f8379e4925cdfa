// Protection, member, PICS filter and application-offload blocks, checked
// against golden files of the whole chain.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/block_rules.h"
#include "config/config_file.h"
#include "config_fixture.h"

namespace {

using config_test::ConfigTest;
using config_test::Golden;

// Writes small configuration files, opens them as a chain, edits the chain through the block
// functions and compares its text with golden files. Open must come first in a test, since it sets
// the config_ that the calls, ExpectGolden and TearDown share. The edits build on one another, so
// a golden file shows the sum of all steps before it and the order of calls within a test matters.
// Rules are filled with heap copies made by Text, which the test frees itself.
class Blocks : public ConfigTest {
protected:
    // Both files are written before the chain is opened, but inc.conf joins it only if the main
    // text names it in a ConfigFile line. The null check is an EXPECT because an ASSERT cannot be
    // used in a function that returns a value.
    ConfigFile *Open(const std::string &main_file, const std::string &include = "") {
        Write("kovproxy.conf", main_file);
        Write("inc.conf", include);
        config_ = HTTPDConfigOpen("kovproxy.conf");
        EXPECT_NE(config_, nullptr);
        return config_;
    }
    // The chain is closed while the fixture's own part is still standing; the base class is torn
    // down last.
    void TearDown() override {
        HTTPDConfigClose(config_, 0);
        ConfigTest::TearDown();
    }
    // The qualified name is needed: without it the call would find this member, which hides the
    // function of the same name.
    void ExpectGolden(const std::string &name) { config_test::ExpectGolden(config_test::ChainText(config_), name + ".txt"); }
    ConfigFile *config_ = nullptr;
};

// The copies come from strdup and so are released with std::free. Null is passed through because
// strdup must not be given it.
char *Text(const char *text) { return text == nullptr ? nullptr : strdup(text); }

TEST_F(Blocks, ProtectionRulesAreWrittenAndReadBack) {
    Open("# rules\nMap /a /b\nPass /public/*\nConfigFile inc.conf\n", "Pass /x/* /y\n");
    ProtectRule block{};
    block.directive = Text("Protection");
    block.setup_name = Text("Admins");
    block.UserID = Text("nobody");
    block.GroupID = Text("admins");
    EXPECT_EQ(HTTPDPutProtectRule(config_, &block, "Admins", 2), 1);
    ProtectRule line{};
    line.directive = Text("Protect");
    line.request_template = Text("/secret/*");
    line.setup_name = Text("Admins");
    line.address = Text("10.0.0.*");
    EXPECT_EQ(HTTPDPutProtectRule(config_, &line, nullptr, 2), 1);
    ProtectRule subject{};
    subject.directive = Text("Protect");
    subject.request_template = Text("/certs/*");
    subject.address = Text("9.9.9.9");
    subject.CommonName = Text("Jo Smith");
    subject.Country = Text("GB");
    subject.SSL_ClientAuth = Text("1");
    // This mask carries a line break with a second directive behind it. Reading the rule back
    // gives "All@(*)\n", so what follows the break is not kept as part of the value.
    subject.Mask = Text("All@(*)\nServerInit /evil.so");
    EXPECT_EQ(HTTPDPutProtectRule(config_, &subject, "/secret/*", 2), 1);
    ExpectGolden("protect_put");

    // A rule is found by the second word of its line, and the result belongs to the caller, who
    // hands it to HTTPDFreeProtectRule. The ASSERT guards the field reads that follow.
    ProtectRule *read = HTTPDGetProtectRule(config_, "/certs/*");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->directive, "Protect");
    EXPECT_STREQ(read->request_template, "/certs/*");
    EXPECT_STREQ(read->address, "9.9.9.9");
    EXPECT_STREQ(read->CommonName, "Jo Smith");
    EXPECT_STREQ(read->Country, "GB");
    EXPECT_STREQ(read->SSL_ClientAuth, "1");
    EXPECT_STREQ(read->Mask, "All@(*)\n");
    HTTPDFreeProtectRule(read);
    read = HTTPDGetProtectRule(config_, "/secret/*");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->setup_name, "Admins");
    EXPECT_STREQ(read->address, "10.0.0.*");
    HTTPDFreeProtectRule(read);
    read = HTTPDGetProtectRule(config_, "/public/*");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->directive, "Pass") << "the first line with that second word, whatever its directive";
    HTTPDFreeProtectRule(read);
    EXPECT_EQ(HTTPDGetProtectRule(config_, "/none"), nullptr);

    // the same setup name again replaces the block where it stood
    std::free(block.UserID);
    // Setting the freed field to null drops it from the rule and keeps the loop at the end of the
    // test from freeing it twice.
    block.UserID = nullptr;
    block.PasswdFile = Text("/etc/pw");
    EXPECT_EQ(HTTPDPutProtectRule(config_, &block, "Admins", 2), 1);
    ExpectGolden("protect_replaced");
    // A rule without a directive gives 2, and a Protect rule without a request template gives 3. A
    // null rule gives 1, the same value as a successful put.
    ProtectRule none{};
    EXPECT_EQ(HTTPDPutProtectRule(config_, &none, nullptr, 2), 2);
    none.directive = Text("Protect");
    EXPECT_EQ(HTTPDPutProtectRule(config_, &none, nullptr, 2), 3);
    EXPECT_EQ(HTTPDPutProtectRule(config_, nullptr, nullptr, 2), 1);
    // The delete returns the line before the removed one and stores in held the file it was
    // removed from, here the included file. A second delete of the same template finds nothing and
    // returns null.
    ConfigFile *held = nullptr;
    ConfigLine *preceding = HTTPDDeleteProtectRule(config_, "/certs/*", &held);
    ASSERT_NE(preceding, nullptr);
    EXPECT_EQ(held, config_->next_file);
    EXPECT_EQ(HTTPDDeleteProtectRule(config_, "/certs/*", &held), nullptr);
    for (ProtectRule *rule : {&block, &line, &subject, &none}) {
        // The rule is walked as an array of char pointers, which works only as long as ProtectRule
        // has no field of another type. Fields never set are null from the braces, and std::free
        // ignores null.
        char **fields = reinterpret_cast<char **>(rule);
        for (size_t i = 0; i < sizeof(ProtectRule) / sizeof(char *); ++i) std::free(fields[i]);
    }
}

TEST_F(Blocks, MemberBlocks) {
    Open("# cache array\nConfigFile inc.conf\n", "Member first {\n     RCAAddr 1.1.1.1\n}\nPort 80\n");
    // The values are given by position, so they depend on the order of the fields in
    // RCAMemberRule.
    RCAMemberRule member{Text("second"), Text("2.2.2.2"), Text("3128"), Text("1000"), Text("On"), Text("Off")};
    EXPECT_EQ(HTTPDPutMemberRule(config_, &member, nullptr, 2), 1);
    // Putting "second" again, this time with "first" as the reference, uses the same member; it
    // then becomes "third" through a new name alone, so the other five values are shared by both
    // blocks.
    EXPECT_EQ(HTTPDPutMemberRule(config_, &member, "first", 1), 1);
    std::free(member.name);
    member.name = Text("third");
    EXPECT_EQ(HTTPDPutMemberRule(config_, &member, "first", 3), 1);
    ExpectGolden("member_put");
    // A null member gives 0, whereas a null protection rule gives 1.
    EXPECT_EQ(HTTPDPutMemberRule(config_, nullptr, nullptr, 2), 0);
    // This delete returns the line after the removed block, not the one before it as the
    // protection delete does. That line is the head of "second", so "third" stood directly in
    // front of it.
    ConfigLine *following = HTTPDDeleteMemberRule(config_, "third");
    ASSERT_NE(following, nullptr);
    EXPECT_STREQ(following->text, "Member second {\n");
    for (char *field : {member.name, member.RCAAddr, member.RCAPort, member.Timeout, member.BindSpecific,
                        member.ReuseAddr})
        std::free(field);
}

TEST_F(Blocks, PicsFilterBlocks) {
    Open("# pics\nPort 80\n");
    // The two null times are left out of the block, and reading it back gives null for the start
    // time again.
    PicsFilterRule rule{Text("Kids only"), Text("for the young"), Text("Mon Tue"), nullptr, nullptr};
    EXPECT_EQ(HTTPDPutPicsFilterRule(config_, &rule, nullptr, 2), 1);
    ExpectGolden("pics_put");
    PicsFilterRule *read = HTTPDGetPicsFilterRule(config_, "Kids only");
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read->description, "for the young");
    EXPECT_STREQ(read->active_days, "Mon Tue");
    EXPECT_EQ(read->start_time, nullptr);
    HTTPDFreePicsFilterRule(read);
    EXPECT_EQ(HTTPDGetPicsFilterRule(config_, "kids only"), nullptr) << "names compare with case";

    char capacity[] = "0";
    char one[] = "http://a/";
    char two[] = "http://b/";
    // Element 0 is no value but a number as text; the values start at index 1 and a null ends the
    // list. The texts are char arrays because the parameter takes pointers to writable characters.
    char *single[] = {capacity, one, nullptr};
    char *pair[] = {capacity, one, two, nullptr};
    EXPECT_EQ(HTTPDPutPicsFilterSubdirective(config_, "PassURL", single, "Kids only"), 0);
    EXPECT_EQ(HTTPDPutPicsFilterSubdirective(config_, "PassURL", pair, "Kids only"), 0);
    char service[] = "short Long OPT1 OPT2 YES";
    char *services[] = {capacity, service, nullptr};
    EXPECT_EQ(HTTPDPutPicsFilterSubdirective(config_, "serviceinfo", services, "Kids only"), 0);
    char applies[] = "*.example.com";
    char *applies_to[] = {capacity, applies, nullptr};
    EXPECT_EQ(HTTPDPutPicsFilterSubdirective(config_, "applies-to", applies_to, "Kids only"), 0);
    EXPECT_EQ(HTTPDPutFilterSubdirective(config_, "Kids only", "   Filter (rating > 3)"), 1);
    ExpectGolden("pics_subdirectives");

    char three[] = "3";
    // Here the number in element 0 matches the three free slots behind it, which start as null so
    // that an unfilled one can be told apart.
    char *values[4] = {three, nullptr, nullptr, nullptr};
    // The directive name matches in any case, as "passurl" finds PassURL. The result is 2 although
    // only values[1] is filled, so the null slot, not the result, tells where the values end.
    EXPECT_EQ(HTTPDGetPicsFilterSubdirective(config_, "passurl", values, "Kids only"), 2);
    EXPECT_STREQ(values[1], "http://a/");
    EXPECT_EQ(values[2], nullptr);
    // The returned text belongs to the caller and has to be freed before the next call stores
    // another pointer in the same slot.
    std::free(values[1]);
    EXPECT_EQ(HTTPDGetPicsFilterSubdirective(config_, "serviceinfo", values, "Kids only"), 1);
    EXPECT_STREQ(values[1], "short Long OPT1 OPT2 YES");
    std::free(values[1]);
    EXPECT_EQ(HTTPDGetPicsFilterSubdirective(config_, "applies-to", values, "Kids only"), 1);
    EXPECT_STREQ(values[1], "*.example.com");
    std::free(values[1]);

    EXPECT_EQ(HTTPDCopyPicsFilterRule(config_, "Kids only", "Kids only", "Copy", 2), 0);
    PicsFilterRule renamed{Text("Renamed"), nullptr, Text("Sat"), Text("08:00"), Text("18:00")};
    EXPECT_EQ(HTTPDReplacePicsFilterRule(config_, &renamed, "Kids only"), 1);
    // The Filter line was put into "Kids only", so finding it under the new name shows that
    // replacing the rule kept it. The second delete returns 0 because no such line is left.
    EXPECT_EQ(HTTPDDeleteFilterSubdirective(config_, "Renamed"), 1);
    EXPECT_EQ(HTTPDDeleteFilterSubdirective(config_, "Renamed"), 0);
    ExpectGolden("pics_copy_replace");
    HTTPDDeletePicsFilterRule(config_, "Renamed");
    HTTPDDeletePicsFilterRule(config_, "Copy");
    // With both blocks deleted the text is again exactly what Open wrote. The included file is
    // absent because this main file does not name it.
    EXPECT_EQ(config_test::ChainText(config_), "==> kovproxy.conf\n# pics\nPort 80\n");
    for (PicsFilterRule *r : {&rule, &renamed}) {
        std::free(r->name);
        std::free(r->description);
        std::free(r->active_days);
        std::free(r->start_time);
        std::free(r->end_time);
    }
}

TEST_F(Blocks, ApplicationOffloadModule) {
    Open("# router\nPort 80\n", "<ModuleBegin> ApplicationProxy\n<ModuleEnd>\n");
    EXPECT_EQ(HTTPDDoesAppOffloadModuleExist(config_), 0) << "a module in an included file is not found";
    EXPECT_EQ(HTTPDAddAppOffloadModule(config_), 1);
    EXPECT_EQ(HTTPDAddAppOffloadRuleset(config_, 0, 0), 1);
    EXPECT_EQ(HTTPDSetAppServerRetryInterval(config_, 60), 1);
    EXPECT_EQ(HTTPDSetAppServerQOBPort(config_, 9001), 1);
    EXPECT_EQ(HTTPDSetAppServerAdminPort(config_, 9002), 1);
    // The braces set all pointers to null, so the roots and URIs that are not filled below count
    // as absent.
    AppOffloadRuleset ruleset{};
    ruleset.EarName = Text("app.ear");
    ruleset.cds_managed = 1;
    ruleset.enabled = 1;
    ruleset.ContextRoot[0] = Text("/a");
    ruleset.ContextRoot[1] = Text("/b");
    ruleset.NonQuendilableURI[0] = Text("/nq");
    EXPECT_EQ(HTTPDReplaceAppOffloadRuleset(config_, 0, &ruleset), 1);
    EXPECT_EQ(HTTPDAddAppOffloadRuleset(config_, 0, 1), 1);
    ExpectGolden("offload_module");
    EXPECT_EQ(HTTPDGetNumAppOffloadEntries(config_), 2);
    // Starting at -1 shows that the call really writes 0 for a well-formed block.
    int malformed = -1;
    // The ruleset filled above is read at index 1, since the one added after it took its place at
    // index 0.
    AppOffloadRuleset *read = HTTPDGetAppOffloadRuleset(config_, 1, &malformed);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(malformed, 0);
    EXPECT_STREQ(read->EarName, "app.ear");
    EXPECT_EQ(read->preloaded, 0);
    EXPECT_EQ(read->cds_managed, 1);
    EXPECT_EQ(read->enabled, 1);
    EXPECT_STREQ(read->ContextRoot[1], "/b");
    EXPECT_EQ(read->ContextRoot[2], nullptr);
    HTTPDFreeAppOffloadRuleset(read);
    int port = 0;
    EXPECT_EQ(HTTPDGetAppServerAdminPort(config_, &port), 1);
    EXPECT_EQ(port, 9002);
    EXPECT_EQ(HTTPDGetAppServerAdminPort(config_, nullptr), 0);
    EXPECT_EQ(HTTPDDeleteAppOffloadRuleset(config_, 0), 1);
    // An index past the last ruleset deletes nothing and gives 0, so the count below drops from 2
    // to 1 through the first delete alone.
    EXPECT_EQ(HTTPDDeleteAppOffloadRuleset(config_, 5), 0);
    EXPECT_EQ(HTTPDGetNumAppOffloadEntries(config_), 1);
    EXPECT_EQ(HTTPDGetAppOffloadRuleset(config_, -1, &malformed), nullptr);
    LinesAddStr(nullptr, config_, "<ModuleBegin> ApplicationProxy\n", 2);
    EXPECT_EQ(HTTPDGetNumAppOffloadEntries(config_), -1) << "a second module head";
    HTTPDFreeAppOffloadRuleset(static_cast<AppOffloadRuleset *>(std::calloc(1, sizeof(AppOffloadRuleset))));
    std::free(ruleset.EarName);
    std::free(ruleset.ContextRoot[0]);
    std::free(ruleset.ContextRoot[1]);
    std::free(ruleset.NonQuendilableURI[0]);
}

TEST_F(Blocks, OffloadBlocksReadUpToThreeRootsAndCapitalYes) {
    // The first block has one Context-root line more than the three that are read, and the second
    // block has no closing brace before the module ends.
    Open("<ModuleBegin> ApplicationProxy\n\t\t<Application> {\n\t\tDistributionType CDSManaged\n\t\tEnable YES\n"
         "\t\tContext-root /1\n\t\tContext-root /2\n\t\tContext-root /3\n\t\tContext-root /4\n\t\t}\n"
         "\t\t<Application> {\n<ModuleEnd>\n");
    int malformed = 0;
    AppOffloadRuleset *read = HTTPDGetAppOffloadRuleset(config_, 0, &malformed);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->cds_managed, 1);
    EXPECT_EQ(read->enabled, 1);
    EXPECT_STREQ(read->ContextRoot[2], "/3");
    // The first block can be read and replaced although the one after it is broken; only the count
    // and the read of index 1 report the fault.
    EXPECT_EQ(HTTPDReplaceAppOffloadRuleset(config_, 0, read), 1);
    HTTPDFreeAppOffloadRuleset(read);
    EXPECT_EQ(HTTPDGetNumAppOffloadEntries(config_), -1) << "the second block is never closed";
    EXPECT_EQ(HTTPDGetAppOffloadRuleset(config_, 1, &malformed), nullptr);
    // The null result alone does not tell a missing block from a broken one; malformed does, and
    // it started at 0.
    EXPECT_EQ(malformed, 1);
    ExpectGolden("offload_three_roots");
}

}  // namespace
