// FTP listings: server typing from SYST and PWD replies, the line parsers of
// every server type against a fixed "now", their date and permission
// readers, and the line reader over a real socket.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/file/listing.h"
#include "library/ftp/ftp_listing.h"
#include "library/ftp/listing_dates.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"
#include "library/atoms/atom.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/stream/presentation.h"
#include "library_support.h"
#include "recording_sink.h"

namespace {

using weblib_test::ThreadRecord;

time_t utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return timegm(&when);
}

// A date as listing pages show it.
std::string shown(time_t when) {
    if (when == 0) return "-";
    struct tm broken_down = {};
    gmtime_r(&when, &broken_down);
    char text[64];
    std::strftime(text, sizeof text, "%a %b %d %Y %H:%M:%S", &broken_down);
    return text;
}

// A session of one server type with its data connection.
struct Server {
    explicit Server(int type, int unsure = 0) {
        session.server_type = type;
        session.type_unsure = unsure;
        data.session = &session;
    }
    HTFTPSession session = {};
    HTFTPDataConnection data = {};
};

struct LineCase {
    const char *line = "";
    bool ok = false;
    const char *name = "";
    bool directory = false;
    unsigned long size = 0;
    const char *date = "-";  // as shown on a page
};

// Dates are read as UTC and "now" is fixed.
class FtpLines : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Now(utc(2026, 2, 10, 12, 0));
    }
    void TearDown() override { rez_library_ftp::SetListingNow(0); }
    static void Now(time_t now) { rez_library_ftp::SetListingNow(now); }
    void Check(int type, const std::vector<LineCase> &cases);
    ThreadRecord thread_;
};

struct Parsed {
    bool ok = false;
    DirFileInfo entry = {};
};

Parsed parse(Server &server, const std::string &line, HTThdGlobals *thread, int last_modified = 0) {
    Parsed parsed;
    parsed.ok = HTFTP_parse_dir_entry(&server.data, line.c_str(), 0, &parsed.entry, last_modified, thread) == 1;
    return parsed;
}

std::string text(const char *value) { return value != nullptr ? value : "(null)"; }


void check_lines(int type, const std::vector<LineCase> &cases, HTThdGlobals *thread) {
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.line);
        Server server(type);
        const Parsed parsed = parse(server, c.line, thread);
        ASSERT_EQ(parsed.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(text(parsed.entry.name), c.name);
        EXPECT_EQ(S_ISDIR(parsed.entry.mode), c.directory);
        EXPECT_EQ(parsed.entry.size, c.size);
        EXPECT_EQ(shown(parsed.entry.date), c.date);
    }
}

void FtpLines::Check(int type, const std::vector<LineCase> &cases) { check_lines(type, cases, thread_.get()); }

TEST(FtpPermissions, LettersGiveTypeAndModeBits) {
    const struct {
        const char *text;
        mode_t mode;
    } cases[] = {
        {"drwxr-xr-x", S_IFDIR | 0755},
        {"-rw-r--r--", S_IFREG | 0644},
        {"lrwxrwxrwx", S_IFLNK | 0777},
        {"-rwsr-sr-t", S_IFREG | 07755},
        {"-rwSr-Sr-T", S_IFREG | 07644},
        {"-rwxr-x--x", S_IFREG | 0751},
        {"crw-------", S_IFREG | 0600},
        {"d---------", S_IFDIR},
        {"-r-s--S---", S_IFREG | 06500},
        {"drwx", S_IFDIR | 0700},
        {"d", S_IFDIR},
        {"", S_IFREG},
        {"-xwrxwrxwr", S_IFREG | 0222},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(HTFTPFilePerm(c.text), c.mode);
    }
}

TEST(FtpPermissions, ThePageShowsTheTextTheServerSent) {
    for (const char *text : {"drwxr-xr-x", "-rw-r--r--", "lrwxrwxrwx", "-rwsr-sr-t", "-rwSr-Sr-T", "drwx--x---"}) {
        char buffer[11];
        EXPECT_STREQ(FilePerm(HTFTPFilePerm(text), HT_FTP_COLUMNS_ALL, buffer), text);
    }
    char buffer[11];
    EXPECT_STREQ(FilePerm(HTFTPFilePerm("-rwxr-xr-x"), 0xc1, buffer), "-rwx      ")
        << "a server with the owner triad only";
}

TEST(FtpDates, MonthNamesAreUpperCaseAbbreviations) {
    EXPECT_EQ(HTStrpMonth("JAN"), 0);
    EXPECT_EQ(HTStrpMonth("DEC"), 11);
    EXPECT_EQ(HTStrpMonth("MAYDAY"), 4);
    EXPECT_EQ(HTStrpMonth("Jan"), -1);
    EXPECT_EQ(HTStrpMonth("JA"), -1);
    EXPECT_EQ(HTStrpMonth(""), -1);
    EXPECT_EQ(HTStrpMonth(nullptr), -1);
}

TEST_F(FtpLines, UnixDatesWithATimeOrAYear) {
    Server unix_server(HT_FTP_SERVER_UNIX);
    const struct {
        const char *text;
        int last_modified;
        time_t want;
    } cases[] = {
        {"Jan 05 12:34", 0, utc(2026, 1, 5, 12, 34)},
        {"Jan  5 12:34", 0, utc(2026, 1, 5, 12, 34)},
        {"05 Jan 12:34", 0, utc(2026, 1, 5, 12, 34)},
        {"jan 05 12:34", 0, utc(2026, 1, 5, 12, 34)},
        {"Jan 05  2001", 0, utc(2001, 1, 5)},
        {"Jan 05  2001", 1, utc(2001, 1, 5, 23, 59, 59)},
        {"Jan 05 12:34", 1, utc(2026, 1, 5, 12, 34)},
        {"Feb 11 11:59", 0, utc(2026, 2, 11, 11, 59)},
        {"Feb 11 12:01", 0, utc(2025, 2, 11, 12, 1)},
        {"Dec 31 23:00", 0, utc(2025, 12, 31, 23, 0)},
        {"Foo 05 12:34", 0, 0},
        {"Jan Feb 2001", 0, 0},
        {"05 06  2001", 0, 0},
        {"Jan 05", 0, 0},
        {"Jan 05 12.34", 0, 0},
        {"Jan 05 25:00", 0, 0},
        {"Jan 32 12:00", 0, 0},
        {"Jan 05 20011", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(HTStrpTime(c.text, c.last_modified, &unix_server.data)), shown(c.want));
    }
    Now(utc(2026, 1, 1, 10, 0));
    EXPECT_EQ(shown(HTStrpTime("Dec 31 12:00", 0, &unix_server.data)), shown(utc(2025, 12, 31, 12, 0)))
        << "read on 1 January, the last day of the year is last year's";
    EXPECT_EQ(shown(HTStrpTime("Jan 02 09:00", 0, &unix_server.data)), shown(utc(2026, 1, 2, 9, 0)))
        << "less than a day ahead stays this year";
    EXPECT_EQ(shown(HTStrpTime("Jan 02 11:00", 0, nullptr)), shown(utc(2025, 1, 2, 11, 0)));
}

TEST_F(FtpLines, TwoDigitYearsFallWithinTenYearsAhead) {
    Server quorv(HT_FTP_SERVER_QUORV);
    Now(utc(2026, 6, 1));
    const struct {
        const char *text;
        time_t want;
    } cases[] = {
        {"04-06-99 17:05", utc(1999, 4, 6, 17, 5)},
        {"04-06-30 17:05", utc(2030, 4, 6, 17, 5)},
        {"04-06-36 17:05", utc(2036, 4, 6, 17, 5)},
        {"04-06-37 17:05", utc(1937, 4, 6, 17, 5)},
        {"04-06-00 17:05", utc(2000, 4, 6, 17, 5)},
        {"04-06-2001 17:05", utc(2001, 4, 6, 17, 5)},
        {"01-05-01 10:30AM", utc(2001, 1, 5, 10, 30)},
        {"01-05-01 10:30PM", utc(2001, 1, 5, 22, 30)},
        {"01-05-01 10:30pm", utc(2001, 1, 5, 22, 30)},
        {"01-05-01 12:15AM", utc(2001, 1, 5, 0, 15)},
        {"01-05-01 12:15PM", utc(2001, 1, 5, 12, 15)},
        {"01/05/01 10:30", utc(2001, 1, 5, 10, 30)},
        {"13-05-01 10:30", 0},
        {"01-32-01 10:30", 0},
        {"01-05-01", 0},
        {"01-05-01 1030", 0},
        {"01-05 10:30", 0},
        {"ab-cd-ef 10:30", 0},
        {"01-05-01 24:00", 0},
        {"00000000000000000000001-05-01 10:30", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(HTQUORVStrpTime(c.text, 0, &quorv.data)), shown(c.want));
    }
}

TEST_F(FtpLines, VmsDates) {
    const struct {
        const char *text;
        time_t want;
    } cases[] = {
        {"5-JAN-2001 10:30", utc(2001, 1, 5, 10, 30)},
        {"15-MAR-2001 09:15:44", utc(2001, 3, 15, 9, 15)},
        {"5-Jan-2001 10:30", 0},
        {"5-JAN-01 10:30", 0},
        {"5-JAN-2001", 0},
        {"5-XYZ-2001 10:30", 0},
        {"JAN-2001 10:30", 0},
        {"1-JAN-1900 00:00", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shown(HTVMSStrpTime(c.text, nullptr)), shown(c.want));
    }
}

// Away from UTC: with the last-modified flag, a Windows NT server's dates
// are taken as UTC; other dates as local time.
TEST_F(FtpLines, WindowsNtDatesWithTheLastModifiedFlagAreUtc) {
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    Server dos(HT_FTP_SERVER_WINDOWS_NT);
    Server nt_unix(HT_FTP_SERVER_WINDOWS_NT_UNIX);
    Server unix_server(HT_FTP_SERVER_UNIX);
    const time_t local = utc(2001, 1, 5, 10, 30) - 9 * 3600;
    EXPECT_EQ(HTQUORVStrpTime("01-05-01 10:30AM", 0, &dos.data), local);
    EXPECT_EQ(HTQUORVStrpTime("01-05-01 10:30AM", 1, &dos.data), utc(2001, 1, 5, 10, 30));
    EXPECT_EQ(HTQUORVStrpTime("01-05-01 10:30AM", 1, &unix_server.data), local);
    EXPECT_EQ(HTStrpTime("Jan 05 10:30", 1, &nt_unix.data), utc(2026, 1, 5, 10, 30));
    EXPECT_EQ(HTStrpTime("Jan 05 10:30", 0, &nt_unix.data), utc(2026, 1, 5, 10, 30) - 9 * 3600);
    EXPECT_EQ(HTStrpTime("Jan 05 10:30", 1, &unix_server.data), utc(2026, 1, 5, 10, 30) - 9 * 3600);
    EXPECT_EQ(HTStrpTime("Jan 05  2001", 1, &nt_unix.data), utc(2001, 1, 5, 23, 59, 59) - 9 * 3600)
        << "a date without a time stays local";
}

TEST_F(FtpLines, UnixLines) {
    Check(HT_FTP_SERVER_UNIX,
                {
                    {"drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:34 pub", true, "pub", true, 4096,
                     "Mon Jan 05 2026 12:34:00"},
                    {"-rw-r--r--   1 owner        1234 Jan 05  2001 notes.txt", true, "notes.txt", false, 1234,
                     "Fri Jan 05 2001 00:00:00"},
                    {"lrwxrwxrwx   1 root     root            7 Jan 05 12:34 bin -> usr/bin", true, "bin", false,
                     0, "Mon Jan 05 2026 12:34:00"},
                    {"-rw-r--r--   1 500      500          1234 Dec 24 18:00 numeric.txt", true, "numeric.txt",
                     false, 1234, "Wed Dec 24 2025 18:00:00"},
                    {"-rw-r--r-- 1 a b 10 Jan 05 12:34 my  file.txt", true, "my  file.txt", false, 10,
                     "Mon Jan 05 2026 12:34:00"},
                    {"-rw-r--r-- 1 a b 10 Jan 05 12:34    leading", true, "leading", false, 10,
                     "Mon Jan 05 2026 12:34:00"},
                    {"-rw-r--r-- 1 a b 99999999999999999999999 Jan 05 12:34 huge", true, "huge", false,
                     static_cast<unsigned long>(-1), "Mon Jan 05 2026 12:34:00"},
                    {"-rw-r--r-- 1 a b 10 Jan 05 12:34", true, "", false, 10, "Mon Jan 05 2026 12:34:00"},
                    {"total 12", false},
                    {"", false},
                    {"drwxr-xr-x 2 ftp ftp 4096", false},
                    {"drwxr-xr-x 2 ftp ftp 4096 Jan 05", false},
                    {"-rw-r--r-- 1 a b x Jan 05 12:34 f", false},
                    {"-rw-r--r-- 1 a b 10 Foo 05 12:34 f", false},
                    {"-rw-r--r-- 1 a b 10 Jan 05 99:99 f", false},
                });
}

TEST_F(FtpLines, UnixLineFields) {
    Server server(HT_FTP_SERVER_UNIX);
    Parsed parsed = parse(server, "drwxr-sr-x  17 alice    staff        4096 Jan 05 12:34 pub", thread_.get());
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.entry.mode, static_cast<mode_t>(S_IFDIR | 02755));
    EXPECT_EQ(parsed.entry.link_count, 17);
    EXPECT_EQ(text(parsed.entry.owner), "alice");
    EXPECT_EQ(text(parsed.entry.group), "staff");

    parsed = parse(server, "-rw-r--r--   1 owner        1234 Jan 05  2001 notes.txt", thread_.get());
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(text(parsed.entry.group), "") << "no group column";

    parsed = parse(server, "-rw-r--r--   1 owner        1234 Jan 05  2001 notes.txt", thread_.get(), 1);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(shown(parsed.entry.date), "Fri Jan 05 2001 23:59:59") << "the last-modified flag: end of the day";
}

TEST_F(FtpLines, VmsLines) {
    Check(HT_FTP_SERVER_VMS,
                {
                    {"FOO.DIR;1          3/4       5-JAN-2001 10:30  [GROUP,OWNER]  (RWE,RWE,RE,E)", true, "foo",
                     true, 1536, "Fri Jan 05 2001 10:30:00"},
                    {"README.TXT;3        5  12-MAR-2001 09:15:20 [G,O] (RWED,RWED,RE,)", true, "readme.txt",
                     false, 2560, "Mon Mar 12 2001 09:15:00"},
                    {"ARCHIVE.TAR_Z;1     8/6  12-MAR-2001 09:15", true, "archive.tar_Z", false, 8,
                     "Mon Mar 12 2001 09:15:00"},
                    {"DATA.Z;1 1/1 12-MAR-2001 09:15", true, "data.Z", false, 512, "Mon Mar 12 2001 09:15:00"},
                    {"X.Z;1 1/1 12-MAR-2001 09:15", true, "x.z", false, 512, "Mon Mar 12 2001 09:15:00"},
                    {"NOTES.TXT;2\t3/4\t\t5-JAN-2001 10:30", true, "notes.txt", false, 1536,
                     "Fri Jan 05 2001 10:30:00"},
                    {"EMPTY.TXT;1 12-MAR-2001 09:15", true, "empty.txt", false, 0, "Mon Mar 12 2001 09:15:00"},
                    {"Directory DISK$USER:[FTP]", false},
                    {"Total of 3 files, 12/16 blocks.", false},
                    {"FOO.TXT;1 %RMS-E-PRV, insufficient privilege", false},
                    {"FOO.TXT;1 3/4 5-Jan-2001 10:30", false},
                    {"FOO.TXT;1 3/4", false},
                    {";", false},
                });
}

TEST_F(FtpLines, DosStyleLines) {
    Check(HT_FTP_SERVER_WINDOWS_NT,
                {
                    {"01-05-01  10:30AM       <DIR>          pub", true, "pub", true, 0, "Fri Jan 05 2001 10:30:00"},
                    {"01-05-01  10:30PM                 1234 notes.txt", true, "notes.txt", false, 1234,
                     "Fri Jan 05 2001 22:30:00"},
                    {"01-05-01  10:30PM   A             1234 attribute.txt", true, "attribute.txt", false, 1234,
                     "Fri Jan 05 2001 22:30:00"},
                    {"01-05-01  10:30PM                 1234 my notes.txt", true, "my notes.txt", false, 1234,
                     "Fri Jan 05 2001 22:30:00"},
                    {"01-05-01  99:99PM                 1234 undated.txt", true, "undated.txt", false, 1234, "-"},
                    {"01-05-01  10:30PM   xyz  name", false},
                    {"01-05-01  10:30PM", false},
                    {"01-05-01  10:30PM  A", false},
                    {"hello world 12 x", false},
                    {"01-05-01-0000000000000000000000000 10:30PM 1 x", false},
                    {"01-05-01 10:30PM.....................  1 x", false},
                });
}

TEST_F(FtpLines, QuorvLinesKeepWhatTheyCannotDate) {
    Now(utc(2026, 6, 1));
    Check(HT_FTP_SERVER_QUORV,
                {
                    {"         0           DIR   04-11-95   16:26  ADDRESS", true, "ADDRESS", true, 0,
                     "Tue Apr 11 1995 16:26:00"},
                    {"     73098      A    04-06-99   17:05  AUTOEXEC.BAT", true, "AUTOEXEC.BAT", false, 73098,
                     "Tue Apr 06 1999 17:05:00"},
                    {"       12   04-06-30   05:05PM  future.txt", true, "future.txt", false, 12,
                     "Sat Apr 06 2030 17:05:00"},
                    {"-rwxr--r--   1234   04-06-99 17:05 perm.txt", true, "perm.txt", false, 1234,
                     "Tue Apr 06 1999 17:05:00"},
                    {"drwxr--r--   DIR   04-06-99 17:05 sub", true, "sub", true, 0, "Tue Apr 06 1999 17:05:00"},
                    {"  100  A  Jan 05 2001 old.txt", true, "old.txt", false, 100, "Fri Jan 05 2001 00:00:00"},
                    {"  100  A  xx-yy 17:05 odd.txt", true, "odd.txt", false, 100, "-"},
                    {"  100  A  04-06-99-000000000000000000000000 17:05 long.txt", true, "long.txt", false, 100,
                     "-"},
                    {"  7", true, "", false, 7, "-"},
                    {"", false},
                });
}

TEST_F(FtpLines, NameOnlyServers) {
    Check(HT_FTP_SERVER_NCSA, {{"Folder/", true, "Folder", true, 0, "-"}, {"file.txt", true, "file.txt", false, 0, "-"}});
    Check(HT_FTP_SERVER_TCPC, {{"Folder/", true, "Folder", true, 0, "-"}});
    Check(HT_FTP_SERVER_GENERIC, {{"Folder/", true, "Folder/", false, 0, "-"},
                                        {"drwxr-xr-x 2 a b 1 Jan 05 12:34 x", true,
                                         "drwxr-xr-x 2 a b 1 Jan 05 12:34 x", false, 0, "-"}});
    Check(HT_FTP_SERVER_DCTS, {{"name with blanks", true, "name with blanks", false, 0, "-"}});
    for (const int type : {HT_FTP_SERVER_MACHTEN, HT_FTP_SERVER_KRELL_MAC, HT_FTP_SERVER_KTR_GRELT_C})
        Check(type, {{"-rw-r--r-- 1 a b 10 Jan 05 12:34 f", true, "f", false, 10, "Mon Jan 05 2026 12:34:00"}});
}

// A "/"-rooted Windows NT server may list DOS-style or UNIX lines: the first
// line decides for the rest of the session.
TEST_F(FtpLines, WindowsNtServersAreDecidedByTheirFirstLine) {
    const char *dos = "01-05-01  10:30PM                 1234 notes.txt";
    const char *unix_line = "-rw-r--r--   1 owner  group   1234 Jan 05 12:34 notes.txt";
    {
        Server server(HT_FTP_SERVER_WINDOWS_NT, 1);
        EXPECT_TRUE(parse(server, dos, thread_.get()).ok);
        EXPECT_EQ(server.session.server_type, HT_FTP_SERVER_WINDOWS_NT);
        EXPECT_EQ(server.session.type_unsure, 0);
        EXPECT_FALSE(parse(server, unix_line, thread_.get()).ok) << "decided: DOS-style lines only";
    }
    {
        Server server(HT_FTP_SERVER_WINDOWS_NT, 1);
        const Parsed parsed = parse(server, unix_line, thread_.get());
        EXPECT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.entry.size, 1234u);
        EXPECT_EQ(server.session.server_type, HT_FTP_SERVER_WINDOWS_NT_UNIX);
        EXPECT_STREQ(HTFTPServerTypeName(server.session.server_type), "WINDOWS NT");
        EXPECT_EQ(server.session.type_unsure, 0);
        EXPECT_FALSE(parse(server, dos, thread_.get()).ok);
    }
    for (const char *first : {"----  x", "total 3", "01/05/01 10:30PM 1 x"}) {
        SCOPED_TRACE(first);
        Server server(HT_FTP_SERVER_WINDOWS_NT, 1);
        parse(server, first, thread_.get());
        EXPECT_EQ(server.session.server_type, HT_FTP_SERVER_WINDOWS_NT_UNIX);
    }
    Server decided(HT_FTP_SERVER_WINDOWS_NT, 0);
    EXPECT_FALSE(parse(decided, unix_line, thread_.get()).ok);
    EXPECT_EQ(decided.session.server_type, HT_FTP_SERVER_WINDOWS_NT);
}

// Lines no server sends: never a crash, and the parsers that need a date
// keep none of them.
TEST_F(FtpLines, GarbageLines) {
    std::vector<std::string> lines = {
        " ", "\t\t", "-", ";", "d", "/", "-rw-r--r--", "a b c d e f g h i j k l m n o p",
        std::string(5000, 'x'), std::string(5000, ' ') + "1", "drwxr-xr-x 2 a b 4096 Jan 05 12:34" + std::string(3000, ' '),
        "01-05-01", "01-", "-1-1-1 1:1 1 1", std::string(200, '9') + ";" + std::string(200, '/'),
        "A;1 " + std::string(300, '-') + "5-JAN-2001 10:30", "X;1 9-JAN-2001 1", "X;1 9-A",
    };
    std::mt19937 random(37);
    for (int i = 0; i < 300; ++i) {
        std::string line(random() % 80, ' ');
        for (char &c : line) c = " -/;:<>0123456789AJNadlrswxtT\t"[random() % 30];
        lines.push_back(line);
    }
    for (const std::string &line : lines) {
        for (const int type : {HT_FTP_SERVER_UNIX, HT_FTP_SERVER_VMS, HT_FTP_SERVER_WINDOWS_NT,
                               HT_FTP_SERVER_QUORV, HT_FTP_SERVER_NCSA, HT_FTP_SERVER_GENERIC}) {
            Server server(type);
            const Parsed parsed = parse(server, line, thread_.get());
            if (parsed.ok && (type == HT_FTP_SERVER_UNIX || type == HT_FTP_SERVER_VMS)) {
                EXPECT_NE(parsed.entry.date, 0) << type << " kept an undated line: " << line;
            }
        }
    }
    Server unix_server(HT_FTP_SERVER_UNIX);
    for (size_t i = 0; i < 10; ++i) EXPECT_FALSE(parse(unix_server, lines[i], thread_.get()).ok) << lines[i];
    EXPECT_TRUE(parse(unix_server, lines[10], thread_.get()).ok) << "a dated line without a name";
}

// ---------------------------------------------------------------------------
// Server typing

struct SystCase {
    const char *reply;
    int code;
    int type;
    int use_list;
    int columns;
    int unsure;
    int decided;
};

TEST(FtpServerType, SystReplies) {
    const int keep = 0x5a5;  // columns a reply leaves alone
    const SystCase cases[] = {
        {"215 UNIX Type: L8", 215, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0, 1},
        {"215-UNIX Type: L8\n215 end", 215, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0, 1},
        {"215 Windows_NT", 215, HT_FTP_SERVER_WINDOWS_NT, 1, HT_FTP_COLUMNS_ALL, 1, 0},
        {"215 VMS OpenVMS V7.3", 215, HT_FTP_SERVER_VMS, 1, 0xc0, 0, 1},
        {"215 Quorv 3.1", 215, HT_FTP_SERVER_QUORV, 1, 0xc1, 0, 1},
        {"215 Brask", 215, HT_FTP_SERVER_HALM, 0, 0, 0, 1},
        {"215 OS/KTR", 215, HT_FTP_SERVER_KTR_PASCAL, 0, 0, 0, 1},
        {"215 KTR Grelt C server", 215, HT_FTP_SERVER_KTR_GRELT_C, 1, HT_FTP_COLUMNS_ALL, 0, 1},
        {"215 KTR 2.0 C server", 215, HT_FTP_SERVER_KTR_C, 0, 0, 0, 1},
        {"215 KTR Grelt", 215, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
        {"215 DCTS", 215, HT_FTP_SERVER_DCTS, 0, HT_FTP_COLUMNS_ALL, 0, 1},
        {"215 -MAC-OS TCP/ConnectII 2.0", 215, HT_FTP_SERVER_TCPC, 0, keep, 1, 0},
        {"215 A MAC-OS TCP/ConnectII", 215, HT_FTP_SERVER_TCPC, 0, keep, 1, 0},
        {"215 Tomas Krell's MacFTP 1.0", 215, HT_FTP_SERVER_KRELL_MAC, 1, HT_FTP_COLUMNS_ALL, 0, 1},
        {"215 unix", 215, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
        {"215 Something else", 215, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
        {"500 UNIX is not a command", 500, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
        {"215 ", 215, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
        {"215", 215, HT_FTP_SERVER_UNKNOWN, 0, keep, 1, 0},
    };
    for (const SystCase &c : cases) {
        SCOPED_TRACE(c.reply);
        HTFTPSession session = {};
        session.server_type = HT_FTP_SERVER_UNKNOWN;
        session.type_unsure = 1;
        session.listing_columns = keep;
        EXPECT_EQ(HTFTPServerTypeFromSyst(&session, c.code, c.reply), c.decided);
        EXPECT_EQ(session.server_type, c.type);
        EXPECT_EQ(session.use_list, c.use_list);
        EXPECT_EQ(session.listing_columns, c.columns);
        EXPECT_EQ(session.type_unsure, c.unsure);
    }
}

struct PwdCase {
    const char *syst;  // null: no SYST answer
    const char *pwd;
    int code;
    int result;
    int type;
    int use_list;
    int columns;
    int unsure;
    const char *home;  // null: none
};

class FtpServerTypePwd : public ::testing::Test {
protected:
    void Check(const PwdCase &c, int home_base) {
        SCOPED_TRACE(std::string(c.syst != nullptr ? c.syst : "(no SYST)") + " / " + c.pwd);
        HTFTPSession session = {};
        session.server_type = HT_FTP_SERVER_UNKNOWN;
        session.type_unsure = 1;
        session.current_location = static_cast<char *>(std::calloc(1, 1));
        config_->ftp_home_base = home_base;
        const int decided = c.syst != nullptr ? HTFTPServerTypeFromSyst(&session, 215, c.syst) : 0;
        EXPECT_EQ(HTFTPServerTypeFromPwd(&session, c.code, c.pwd, decided, thread_.get()), c.result);
        EXPECT_EQ(session.server_type, c.type);
        EXPECT_EQ(session.use_list, c.use_list);
        EXPECT_EQ(session.listing_columns, c.columns);
        EXPECT_EQ(session.type_unsure, c.unsure);
        EXPECT_EQ(text(session.home_directory), text(c.home));
        const bool base = c.home != nullptr && home_base;
        EXPECT_EQ(session.home_is_base, base ? 1 : 0);
        EXPECT_EQ(text(session.current_location), base ? c.home : "");
        std::free(session.home_directory);
        std::free(session.current_location);
    }
    void SetUp() override {
        config_ = HTLibraryConfig_new();
        thread_.get()->config = config_;
    }
    void TearDown() override {
        thread_.get()->config = nullptr;
        HTLibraryConfig_delete(config_, thread_.get());
    }
    ThreadRecord thread_;
    HTLibraryConfig *config_ = nullptr;
};

TEST_F(FtpServerTypePwd, TheDirectoryFormTypesServersSystLeftOpen) {
    const PwdCase cases[] = {
        {nullptr, "257 \"/home/ftp\" is the current directory", 257, 0, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL,
         0, "/home/ftp"},
        {nullptr, "257 \"DISK$USER:[FTP]\"", 257, 0, HT_FTP_SERVER_VMS, 1, 0xc0, 0, nullptr},
        {nullptr, "257 \"C:\\ftp\"", 257, 0, HT_FTP_SERVER_GENERIC, 0, 0, 0, nullptr},
        {nullptr, "257 \"\"", 257, 0, HT_FTP_SERVER_GENERIC, 0, 0, 0, nullptr},
        {nullptr, "257 /home/ftp without quotes", 257, 0, HT_FTP_SERVER_GENERIC, 0, 0, 0, nullptr},
        {nullptr, "257 \"/unclosed", 257, 0, HT_FTP_SERVER_GENERIC, 0, 0, 0, nullptr},
        {nullptr, "550 No directory", 550, -2, HT_FTP_SERVER_UNKNOWN, 0, 0, 1, nullptr},
        {"215 MAC-OS TCP/ConnectII", "257 \"/\"", 257, 0, HT_FTP_SERVER_NCSA, 0, 0, 0, "/"},
        {"215 MAC-OS TCP/ConnectII", "257 \"Macintosh HD:\"", 257, 0, HT_FTP_SERVER_TCPC, 0, 0, 0, nullptr},
        {"215 Windows_NT", "257 \"/\" is current", 257, 0, HT_FTP_SERVER_WINDOWS_NT, 1, HT_FTP_COLUMNS_ALL, 1, "/"},
        {"215 Windows_NT", "257 \"C:\\\"", 257, 0, HT_FTP_SERVER_WINDOWS_NT, 1, HT_FTP_COLUMNS_ALL, 0, nullptr},
        {"215 UNIX Type: L8", "257 \"DISK$USER:[FTP]\"", 257, 0, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0,
         nullptr},
        {"215 UNIX Type: L8", "257 \"/pub\"", 257, 0, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0, "/pub"},
        {"215 UNIX Type: L8", "257 no quotes", 257, 0, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0, nullptr},
        {"215 VMS", "257 \"/ftp\"", 257, 0, HT_FTP_SERVER_VMS, 1, 0xc0, 0, "/ftp"},
    };
    for (const PwdCase &c : cases) {
        Check(c, 1);
        Check(c, 0);
    }
}

// ---------------------------------------------------------------------------
// The line reader over a data connection

// A data connection over a socket pair that keeps each piece sent in a read
// of its own, so that lines can be split anywhere.
class DataFeed {
public:
    explicit DataFeed(int type, HTThdGlobals *thread) : thread_(thread), server_(type) {
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_);
        server_.data.socket = HTSocketQueue_get();
        server_.data.socket->socket = pair_[0];
    }
    ~DataFeed() {
        if (pair_[1] >= 0) ::close(pair_[1]);
        HTSOCKET_CLOSE(server_.data.socket, thread_);
    }
    void Send(const std::string &bytes) {
        if (bytes.empty()) return;
        ASSERT_EQ(::send(pair_[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    void Close() {
        ::close(pair_[1]);
        pair_[1] = -1;
    }
    // Entries until the reader reports the end (or an error, as "!n").
    std::vector<std::string> Entries(int last_modified = 0) {
        std::vector<std::string> names;
        for (int i = 0; i < 1000; ++i) {
            DirFileInfo entry = {};
            const int result = HTFTP_get_dir_string(&server_.data, &entry, last_modified, thread_);
            if (result != 1) {
                if (result != 0) names.push_back("!" + std::to_string(result));
                return names;
            }
            names.push_back(text(entry.name) + "/" + std::to_string(entry.size));
        }
        ADD_FAILURE() << "no end";
        return names;
    }
    Server &server() { return server_; }

private:
    HTThdGlobals *thread_;
    Server server_;
    int pair_[2] = {-1, -1};
};

TEST_F(FtpLines, TheReaderGivesEntriesWhereverTheDataIsSplit) {
    const std::string listing =
        "total 8\r\n"
        "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:34 pub\r\n"
        "\r\n"
        "garbage line\r\n"
        "-rw-r--r--   1 ftp      ftp            12 Jan 05  2001 notes.txt\n"
        "-rw-r--r--   1 ftp      ftp             0 Jan 06  2001 last\r\n";
    const std::vector<std::string> want = {"pub/4096", "notes.txt/12", "last/0"};
    for (size_t split = 0; split <= listing.size(); ++split) {
        SCOPED_TRACE(split);
        HTFTP_new_listing(thread_.get());
        DataFeed feed(HT_FTP_SERVER_UNIX, thread_.get());
        feed.Send(listing.substr(0, split));
        feed.Send(listing.substr(split));
        feed.Close();
        ASSERT_EQ(feed.Entries(), want);
    }
}

TEST_F(FtpLines, VmsEntriesGoOnOnTheNextLine) {
    const std::string listing =
        "Directory DISK$USER:[FTP]\r\n\r\n"
        "FOO.DIR;1\r\n"
        "                    3/4       5-JAN-2001 10:30  [GROUP,OWNER]  (RWE,RWE,RE,E)\r\n"
        "A_VERY_LONG_FILE_NAME.TXT;12\r\n"
        "5 6-JAN-2001 11:00\r\n"
        "BAR.TXT;2           5/6       7-JAN-2001 10:31  [GROUP,OWNER]  (RWED,RWED,RE,)\r\n"
        "SHORT.TXT;1         1         8-JAN-2001 10:32\r\n"
        "SHORTER.TXT;1       2         8-JAN-2001 10:33\r\n"
        "\r\nTotal of 5 files, 15/18 blocks.\r\n";
    for (size_t split = 0; split <= listing.size(); split += 7) {
        HTFTP_new_listing(thread_.get());
        DataFeed feed(HT_FTP_SERVER_VMS, thread_.get());
        feed.Send(listing.substr(0, split));
        feed.Send(listing.substr(split));
        feed.Close();
        EXPECT_EQ(feed.Entries(), (std::vector<std::string>{"foo/1536", "a_very_long_file_name.txt/2560",
                                                            "bar.txt/2560", "short.txt/512", "shorter.txt/1024"}))
            << "a line ending in its time is complete; split at " << split;
    }
}

TEST_F(FtpLines, ALastLineWithoutItsLineEndCounts) {
    DataFeed feed(HT_FTP_SERVER_WINDOWS_NT, thread_.get());
    feed.Send("01-05-01  10:30AM       <DIR>          pub\r\n01-05-01  10:30PM  1234 notes.txt");
    feed.Close();
    EXPECT_EQ(feed.Entries(), (std::vector<std::string>{"pub/0", "notes.txt/1234"}));
}

TEST_F(FtpLines, ANewListingDropsWhatTheLastOneLeftBuffered) {
    DataFeed first(HT_FTP_SERVER_NCSA, thread_.get());
    first.Send("a\r\nb\r\nc\r\n");
    DirFileInfo entry = {};
    ASSERT_EQ(HTFTP_get_dir_string(&first.server().data, &entry, 0, thread_.get()), 1);
    EXPECT_EQ(text(entry.name), "a");
    HTFTP_new_listing(thread_.get());
    DataFeed second(HT_FTP_SERVER_NCSA, thread_.get());
    second.Send("x/\r\n");
    second.Close();
    EXPECT_EQ(second.Entries(), (std::vector<std::string>{"x/0"}));
    EXPECT_EQ(second.Entries(), (std::vector<std::string>{})) << "after its end, a listing stays ended";

    DataFeed third(HT_FTP_SERVER_NCSA, thread_.get());
    third.Send("p\r\nq\r\n");
    ASSERT_EQ(HTFTP_get_dir_string(&third.server().data, &entry, 0, thread_.get()), 1);
    DataFeed fourth(HT_FTP_SERVER_NCSA, thread_.get());
    fourth.Send("z\r\n");
    fourth.Close();
    EXPECT_EQ(fourth.Entries(), (std::vector<std::string>{"z/0"})) << "another data socket is another listing";
}

// A data connection the server resets: the reader's error, then a fresh
// listing works again.
TEST_F(FtpLines, AResetDataConnectionGivesTheReadError) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const int server = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ::close(listener);
    // Unread data at the close makes it a reset.
    char unread = 'x';
    ASSERT_EQ(::send(client, &unread, 1, 0), 1);
    struct linger abort_close = {1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    ::close(server);

    Server data_server(HT_FTP_SERVER_UNIX);
    data_server.data.socket = HTSocketQueue_get();
    data_server.data.socket->socket = client;
    HTFTP_new_listing(thread_.get());
    DirFileInfo entry = {};
    EXPECT_LT(HTFTP_get_dir_string(&data_server.data, &entry, 0, thread_.get()), 0);
    HTSOCKET_CLOSE(data_server.data.socket, thread_.get());

    DataFeed feed(HT_FTP_SERVER_NCSA, thread_.get());
    feed.Send("after\r\n");
    feed.Close();
    EXPECT_EQ(feed.Entries(), (std::vector<std::string>{"after/0"}));
}

TEST(FtpServerType, TraceNames) {
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_UNKNOWN), "UNKNOWN_");
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_GENERIC), "GENERIC");
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_UNIX), "UNIX");
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_WINDOWS_NT), "WINDOWS NT");
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_QUORV), "Quorv");
    EXPECT_STREQ(HTFTPServerTypeName(HT_FTP_SERVER_KTR_GRELT_C), "KTR Grelt C");
    EXPECT_STREQ(HTFTPServerTypeName(15), "UNKNOWN_");
}

// ---------------------------------------------------------------------------
// The listing page

class FtpPages : public FtpLines {
protected:
    void SetUp() override {
        FtpLines::SetUp();
        weblib_test::StartLibrary();
        config_ = HTLibraryConfig_new();
        thread_.get()->config = config_;
        request_ = HTRequest_new(thread_.get());
    }
    void TearDown() override {
        HTRequest_delete(request_, thread_.get());
        thread_.get()->config = nullptr;
        HTLibraryConfig_delete(config_, thread_.get());
        HTChunkFree(welcome_);
        FtpLines::TearDown();
    }
    // The page of a listing read over a data connection, with the path
    // shown and the address asked for.
    std::string Page(int type, const std::string &listing, const std::string &shown_path, const std::string &address,
                     int expect = HT_LOADED) {
        sink_ = std::make_unique<weblib_test::RecordingSink>();
        request_->output_stream = sink_->get();
        request_->output_format = saving_ ? HTAtom_for("www/save") : WWW_HTML;
        request_->anchor = HTAnchor_findAddress(address.c_str(), thread_.get());
        HTFTP_new_listing(thread_.get());
        DataFeed feed(type, thread_.get());
        HTFTPSession &session = feed.server().session;
        session.use_list = 1;
        session.listing_columns = type == HT_FTP_SERVER_VMS ? 0xc0 : HT_FTP_COLUMNS_ALL;
        session.current_location = location_;
        session.home_directory = home_;
        session.home_is_base = home_is_base_;
        session.absolute_path = absolute_;
        session.welcome_text = welcome_;
        feed.Send(listing);
        feed.Close();
        EXPECT_EQ(HTFTPBrowseDirectory(request_, shown_path.c_str(), &feed.server().data, HTFTP_get_dir_string,
                                       thread_.get()),
                  expect);
        return sink_->body;
    }
    void Welcome(const char *text) {
        welcome_ = HTChunkCreate(64);
        HTChunkPuts(welcome_, text, nullptr);
        HTChunkTerminate(welcome_, nullptr);
    }
    HTLibraryConfig *config_ = nullptr;
    HTRequest *request_ = nullptr;
    std::unique_ptr<weblib_test::RecordingSink> sink_;
    char *location_ = nullptr;
    char *home_ = nullptr;
    int home_is_base_ = 0;
    int absolute_ = 0;
    HTChunk *welcome_ = nullptr;
    bool saving_ = false;
};

const char kUnixListing[] =
    "total 12\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:34 pub\r\n"
    "-rw-r--r--   1 ftp      ftp            12 Jan 05  2001 notes.txt\r\n"
    "-rw-r--r--   1 averyveryl <group>        3 Jan 06  2001 a<b>&c.txt\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:34 .\r\n"
    "drwxr-xr-x   2 ftp      ftp          4096 Jan 05 12:34 ..\r\n"
    "this line is no entry\r\n";

TEST_F(FtpPages, AUnixListingBecomesAPageOfLinkedEntriesWithTheirCells) {
    char location[] = "/files";
    location_ = location;
    Welcome("Welcome <to> the archive");
    config_->listing_flags = 0x4061 | HT_DIR_PERMISSIONS | HT_DIR_LINKS | HT_DIR_OWNER | HT_DIR_GROUP;
    const std::string page = Page(HT_FTP_SERVER_UNIX, kUnixListing, "/files/", "ftp://127.0.0.1/files/");
    EXPECT_NE(page.find("<title>Index of /files</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<pre>Welcome &lt;to&gt; the archive</pre>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"./pub/\">pub/</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"./notes.txt\">notes.txt</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("Fri Jan 05 2001 00:00:00"), std::string::npos) << "a year-only line's date";
    EXPECT_NE(page.find("Mon Jan 05 2026 12:34:00"), std::string::npos);
    EXPECT_NE(page.find("-rw-r--r--"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"./a%3Cb%3E%26c.txt\">a&lt;b&gt;&amp;c.txt</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("averyver "), std::string::npos) << "owners are cut to 8";
    EXPECT_EQ(page.find("averyveryl"), std::string::npos);
    EXPECT_NE(page.find("&lt;group&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<group>"), std::string::npos);
    EXPECT_EQ(page.find("no entry"), std::string::npos);
    EXPECT_EQ(page.find(">./</a>"), std::string::npos) << "\".\" and \"..\" are not listed";
    EXPECT_NE(page.find("<a href=\"../\">Parent directory</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("3 files; 4K bytes used"), std::string::npos) << page;
    EXPECT_LT(page.find("a&lt;b"), page.find("notes.txt")) << "names in order";
    EXPECT_LT(page.find("notes.txt"), page.find("pub/"));
}

TEST_F(FtpPages, ColumnsFollowTheServerAndTheConfiguration) {
    config_->listing_flags = 0x4061 | HT_DIR_PERMISSIONS | HT_DIR_OWNER;
    std::string page = Page(HT_FTP_SERVER_VMS,
                            "FOO.DIR;1  3/4  5-JAN-2001 10:30 [G,O] (RWE)\r\nBAR.TXT;2  5/6  7-JAN-2001 10:31 [G,O] (RWE)\r\n",
                            "/", "ftp://127.0.0.1/");
    EXPECT_NE(page.find("Last modified"), std::string::npos);
    EXPECT_NE(page.find("Size"), std::string::npos);
    EXPECT_EQ(page.find("Owner"), std::string::npos) << "a VMS server has no owner column";
    EXPECT_NE(page.find("Permission"), std::string::npos) << "the permission column follows the flags alone";
    EXPECT_NE(page.find("d          "), std::string::npos) << "its triads stay blank: " << page;
    EXPECT_NE(page.find("<a href=\"/foo/\">foo/</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("Fri Jan 05 2001 10:30:00"), std::string::npos);
    EXPECT_NE(page.find("2 files; 4K bytes used"), std::string::npos) << page;
    EXPECT_EQ(page.find("Parent directory"), std::string::npos) << "the root has no parent";

    config_->listing_flags = 0x4061;
    page = Page(HT_FTP_SERVER_NCSA, "Folder/\r\nfile.txt\r\n", "/", "ftp://127.0.0.1/");
    EXPECT_NE(page.find("<a href=\"/Folder/\">Folder/</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td align=left> -"), std::string::npos) << "no date known";
}

TEST_F(FtpPages, ParentLinksAndHrefPrefixes) {
    char home[] = "/home/ftp";
    home_ = home;
    std::string page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "/", "ftp://127.0.0.1/");
    EXPECT_NE(page.find("<a href=\"/%2Fhome\">Parent directory</a>"), std::string::npos)
        << "above the login directory: " << page;
    home_is_base_ = 1;
    page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "/", "ftp://127.0.0.1/");
    EXPECT_EQ(page.find("Parent directory"), std::string::npos) << "the home directory as the base has no parent";
    home_is_base_ = 0;

    absolute_ = 1;
    page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "//etc", "ftp://127.0.0.1/%2Fetc");
    EXPECT_NE(page.find("<a href=\"/%2Fetc/x\">x</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"/%2F\">Parent directory</a>"), std::string::npos) << page;
    page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "/pub/", "ftp://127.0.0.1/pub/");
    EXPECT_NE(page.find("<a href=\"/%2F\">Parent directory</a>"), std::string::npos) << page;
    absolute_ = 0;
    page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "/pub/sub", "ftp://127.0.0.1/pub/sub");
    EXPECT_NE(page.find("<a href=\"sub/x\">x</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"sub/../\">Parent directory</a>"), std::string::npos) << page;
    page = Page(HT_FTP_SERVER_NCSA, "x\r\n", "/a b/", "ftp://127.0.0.1/a%20b/");
    EXPECT_NE(page.find("<a href=\"./x\">x</a>"), std::string::npos) << page;
}

TEST_F(FtpPages, ASavedListingIsPlainNames) {
    saving_ = true;
    request_->use_default_converter = 1;
    request_->default_converter = [](HTRequest *, void *, HTAtom *from, HTAtom *, HTStream *sink, HTThdGlobals *) {
        EXPECT_STREQ(HTAtom_getName(from), "www/unknown");
        return sink;
    };
    config_->name_width_max = 10;
    const std::string page = Page(HT_FTP_SERVER_UNIX, kUnixListing, "/", "ftp://127.0.0.1/");
    EXPECT_EQ(page.find("<"), page.find("<b>")) << "no markup: " << page;
    EXPECT_NE(page.find("a<b>&c.txt"), std::string::npos) << page;
    EXPECT_EQ(page.find("a<b>&c.txt "), 0u) << page;
    EXPECT_NE(page.find("\nnotes.txt  "), std::string::npos) << page;
    EXPECT_NE(page.find("\npub/       "), std::string::npos) << page;
    EXPECT_NE(page.find("Fri Jan 05 2001 00:00:00"), std::string::npos);
}

TEST_F(FtpPages, LongNamesAreCutAndAnEmptyListingSaysSo) {
    config_->name_width_min = 5;
    config_->name_width_max = 12;
    std::string page = Page(HT_FTP_SERVER_NCSA, "a-very-long-name.txt\r\nanother-long-directory/\r\n", "/", "ftp://127.0.0.1/");
    EXPECT_NE(page.find(">a-very-long></a>"), std::string::npos) << page;
    EXPECT_NE(page.find(">another-lo>/</a>"), std::string::npos) << page;
    page = Page(HT_FTP_SERVER_UNIX, "total 0\r\n", "/", "ftp://127.0.0.1/");
    EXPECT_NE(page.find("Empty directory"), std::string::npos) << page;
}

// A read error leaves the answer to the caller: nothing is written.
TEST_F(FtpPages, AReaderErrorWritesNothing) {
    sink_ = std::make_unique<weblib_test::RecordingSink>();
    request_->output_stream = sink_->get();
    request_->output_format = WWW_HTML;
    request_->anchor = HTAnchor_findAddress("ftp://127.0.0.1/", thread_.get());
    Server server(HT_FTP_SERVER_UNIX);
    const HTFTPLineReader failing = [](HTFTPDataConnection *, DirFileInfo *entry, int, HTThdGlobals *thread) {
        static int calls = 0;
        if (calls++ > 0) return -104;
        entry->name = HTMemPoolStrdup("first", thread);
        return 1;
    };
    EXPECT_EQ(HTFTPBrowseDirectory(request_, "/", &server.data, failing, thread_.get()), -104);
    EXPECT_EQ(sink_->body, "");
    request_->error_code = 2716;
    EXPECT_EQ(Page(HT_FTP_SERVER_NCSA, "x\r\n", "/", "ftp://127.0.0.1/"), "") << "nor after an earlier failure";
}

}  // namespace
