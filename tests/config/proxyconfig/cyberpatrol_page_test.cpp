// The content filter page: mask, week days and times as stored and shown,
// and the outside list generator (a fake over /usr/sbin/Brontal) with its
// argument vector, descriptors and progress text.

#include <gtest/gtest.h>

#include "process/whole_file.h"
#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

// Posts forms to the content filter page and reads the page back through the web server, comparing
// the stored configuration and the HTML with expected text. A shell script takes the place of the
// list generator: it logs how it was called and answers with a text chosen by a mode file. Tests
// steer it with SetMode and look at its traces with Log. WriteConf may follow Start, because the
// page shows and edits the file as it is at each request.
class ProxyConfigCyberPatrol : public ProxySite {
protected:
    void SetUp() override {
        ProxySite::SetUp();
        // Both paths are written into the script's text, so the script needs nothing from its
        // environment to find them.
        const std::string log = Scratch() + "/brontal.log";
        const std::string mode = Scratch() + "/brontal.mode";
        // logs its argv and descriptors, writes its progress to the descriptor it was
        // given, then keeps running with that descriptor open
        WriteFake("Brontal", "#!/bin/sh\nlog='" + log + "'\n"
                             "printf 'argv %s|%s|%s|%s\\n' \"$0\" \"$1\" \"$2\" \"$#\" >> \"$log\"\n"
                             "printf 'stdin %s\\n' \"$(readlink /proc/$$/fd/0)\" >> \"$log\"\n"
                             "printf 'stdout %s\\n' \"$(readlink /proc/$$/fd/1)\" >> \"$log\"\n"
                             "printf 'given %s\\n' \"$(readlink /proc/$$/fd/$2 | cut -c1-5)\" >> \"$log\"\n"
                             "printf 'conf %s\\n' \"$(ls -l /proc/$$/fd | grep -c kovproxy)\" >> \"$log\"\n"
                             "case \"$(cat '" + mode + "')\" in\n"
                             "  error) eval \"printf 'Error: lists are missing' >&$2\" ;;\n"
                             "  *) eval \"printf 'CyberLists successfully regenerated' >&$2\" ;;\n"
                             "esac\nexec sleep 20\n");
        // The script reads this file on each run, so it has to exist before the first post. Every
        // word other than "error" selects the success text.
        SetMode("ok");
    }
    // Takes effect at the generator's next run without writing the script again. The shell's
    // command substitution drops the newline.
    void SetMode(const std::string &mode) { rez_test::WriteWholeFile(Scratch() + "/brontal.mode", mode + "\n"); }
    // Gives empty text as long as the generator has not run, which PostsWriteTheMaskDaysAndLists
    // relies on.
    std::string Log() const { return rez_test::ReadWholeFile(Scratch() + "/brontal.log"); }
};

TEST_F(ProxyConfigCyberPatrol, PostsWriteTheMaskDaysAndLists) {
    const struct {
        const char *name;
        // "after" is the whole file, blanks included. A directive that exists is replaced in its
        // place and a new one goes to the end, so in the second case the mask stays first. Games
        // and kids give 0x801, one bit each; the CyberNOT case posts four boxes, yet 0x8001 has
        // only two bits. A post without days still writes an empty week day line. Of the posted
        // URLs b and a, only b is added, because a is already stored.
        std::string before, body, after;
    } cases[] = {
        {"CyberYES with games and kids", "Port 80\n",
         "FilterCyberPatrolList=CyberYES&GAMES=games&KIDS=Kids&CYBERPATROLMONDAY=Monday&CYBERPATROLFRIDAY=Friday",
         "Port 80\nFilterCyberPatrolList       CyberYES\nFilterActiveWeekDays         Monday Friday\n"
         "FilterCyberPatrolRuleMask    0x801\n"},
        {"CyberNOT sum, reserved bits never set", "FilterCyberPatrolRuleMask 0x1\n",
         "FilterCyberPatrolList=CyberNOT&VIOLENCE=Violence&RESERVED1=reserved1&SEARCHENGINE=searchengine&GAMES=games",
         "FilterCyberPatrolRuleMask    0x8001\nFilterCyberPatrolList       CyberNOT\nFilterActiveWeekDays         \n"},
        {"no list leaves the mask", "FilterCyberPatrolRuleMask 0x4\n", "FilterCyberPatrolOnOff=on",
         "FilterCyberPatrolRuleMask 0x4\nFilterCyberPatrolOnOff       on\nFilterActiveWeekDays         \n"},
        {"URL lists", "FilterAdditionalURL http://a/\n",
         "ACTIONA=1&LIST=0&FILTERADDITIONALURL=http%3A%2F%2Fb%2F%2Chttp%3A%2F%2Fa%2F&ACTIONB=1&LISTB=0&FILTEREXCEPTIONURL=http%3A%2F%2Fx%2F",
         "FilterAdditionalURL http://a/\nFilterAdditionalURL          http://b/\nFilterActiveWeekDays         \n"
         "FilterExceptionURL           http://x/\n"},
    };
    Start("3");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteConf(c.before);
        const Reply reply = Post("/CYBERPATROL", c.body);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(Conf(), c.after);
        EXPECT_EQ(StatusItem(reply.body, "type"), "1") << StatusItem(reply.body, "message");
    }
    // Looks at the log after all four posts, so a single unasked run in any of them would show.
    EXPECT_EQ(Log(), "") << "the generator runs only when asked";
}

TEST_F(ProxyConfigCyberPatrol, PageShowsTimesDaysAndMask) {
    // Stored times are fitted to the list: 8:30 becomes 08:30, and 10:15 goes down to 10:00. 24:00
    // becomes 23:59 as the end of a period but 00:00 as its start. The odd spelling of
    // "PeriodoneUntil" shows that directive names are matched without regard to case.
    WriteConf("FilterActivePeriodOneFrom 8:30\nFilterActivePeriodoneUntil 24:00\nFilterActivePeriodTwoFrom 24:00\n"
              "FilterActivePeriodTwoUntil 10:15\nFilterActiveWeekDays Monday\nFilterCyberPatrolList CyberYES\n"
              "FilterCyberPatrolRuleMask 0x801\nFilterAdditionalURL http://a/\n");
    Start("3");
    const std::string body = Get("/CYBERPATROL").body;
    EXPECT_EQ(body.find("%s"), std::string::npos);
    for (const char *expected : {"<select name='FilterActivePeriodOneFrom'>", "<option value='08:30' SELECTED>",
                                 "<select name='FilterActivePeriodOneUntil'>", "<option value='23:59' SELECTED>",
                                 "<select name='FilterActivePeriodTwoFrom'>", "<option value='00:00' SELECTED>",
                                 "<select name='FilterActivePeriodTwoUntil'>", "<option value='10:00' SELECTED>"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(body.find(expected), std::string::npos);
    }
    // each list has exactly one selected time, in list order
    size_t at = 0;
    // Each search starts at the previous hit, so the four times must appear in just this order.
    // The loop above checks only that they are there.
    for (const char *time : {"08:30", "23:59", "00:00", "10:00"}) {
        at = body.find("SELECTED>" + std::string(time), at);
        ASSERT_NE(at, std::string::npos) << time;
    }
    EXPECT_NE(body.find("name='CYBERPATROLMONDAY' value='Monday' CHECKED"), std::string::npos);
    // An unchecked box leaves its slot empty, hence the blank before the closing bracket.
    EXPECT_NE(body.find("name='CYBERPATROLSUNDAY' value='Sunday' >"), std::string::npos);
    EXPECT_NE(body.find("value='CyberYES' CHECKED"), std::string::npos);
    EXPECT_NE(body.find("value='CyberNOT' >"), std::string::npos);
    // 0x801 is the mask that the games and kids boxes write in the test above, so the two
    // directions agree.
    EXPECT_NE(body.find("name='GAMES' value='games' CHECKED"), std::string::npos);
    EXPECT_NE(body.find("name='KIDS' value='kids' CHECKED"), std::string::npos);
    EXPECT_NE(body.find("name='ART' value='art' >"), std::string::npos);
    EXPECT_NE(body.find("name='VIOLENCE' value='Violence' >"), std::string::npos) << "the CyberNOT bits show only for CyberNOT";
    EXPECT_NE(body.find("http://a/"), std::string::npos);

    // The server keeps running. With no filter directives stored, the page has to fall back on its
    // defaults.
    WriteConf("Port 80\n");
    const std::string empty = Get("/CYBERPATROL").body;
    EXPECT_NE(empty.find("name='CYBERPATROLSUNDAY' value='Sunday' CHECKED"), std::string::npos) << "no week days: all";
    EXPECT_NE(empty.find("value='CyberNOT' CHECKED"), std::string::npos);
}

TEST_F(ProxyConfigCyberPatrol, RegenerationRunsTheGeneratorAndRelaysItsText) {
    Start("3");
    Reply reply = Post("/CYBERPATROL", "UPDATEFILTERDB=yes&FilterCyberPatrolOnOff=on");
    ASSERT_EQ(reply.status, 200);
    // The generator's text comes before the page itself. The script sleeps 20 seconds with the
    // pipe still open, so a reader that waited for end of file would be held up that long.
    EXPECT_EQ(reply.body.rfind("CyberLists successfully regenerated<p><!DOCTYPE html>", 0), 0u) << reply.body.substr(0, 300);
    EXPECT_EQ(StatusItem(reply.body, "type"), "1");
    EXPECT_NE(Conf().find("FilterCyberPatrolOnOff       on\n"), std::string::npos);
    // Complete by now, because the script writes its log before it sends the text that the reply
    // has already shown.
    const std::string log = Log();
    EXPECT_NE(log.find("argv /usr/sbin/Brontal|" + ConfPath() + "|"), std::string::npos) << log;
    // The shell's count leaves out the program name: the two are the configuration path and the
    // number of the descriptor to write to.
    EXPECT_NE(log.find("|2\n"), std::string::npos) << "two arguments after the path";
    EXPECT_NE(log.find("stdin /dev/null\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stdout /dev/null\n"), std::string::npos) << log;
    // The script keeps only the first five characters of the link, which drops the pipe's changing
    // inode number.
    EXPECT_NE(log.find("given pipe:\n"), std::string::npos) << "the descriptor it was given is the pipe";
    // Counts the generator's descriptors whose link names the configuration file. One passed on to
    // it could keep the file's lock held while it sleeps.
    EXPECT_NE(log.find("conf 0\n"), std::string::npos) << "nothing of the configuration is open in it";

    SetMode("error");
    reply = Post("/CYBERPATROL", "UPDATEFILTERDB=yes");
    // On failure the notice follows the generator's own text, and the page is still printed in
    // full.
    EXPECT_EQ(reply.body.rfind("Error: lists are missing<p> CyberLists regeneration failed! </p><!DOCTYPE html>", 0), 0u)
        << reply.body.substr(0, 300);
    EXPECT_EQ(StatusItem(reply.body, "type"), "1") << "the page shows its own result";
}

}  // namespace
}  // namespace proxyconfig_test
