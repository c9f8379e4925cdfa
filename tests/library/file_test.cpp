// Local files: Base64, the suffix table and client list, local names and
// roots, content negotiation and welcome files, listing texts, icons and
// descriptions. Files live in a temp dir made by each test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/file/icons.h"
#include "library/file/listing.h"
#include "library/file/local_file.h"
#include "library/file/negotiation.h"
#include "library/file/suffixes.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/stream/presentation.h"
#include "library/text/base64.h"
#include "library_support.h"
#include "recording_sink.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using weblib_test::ThreadRecord;

// Each started group of three bytes gives four characters, and one more place holds the null: four
// bytes need 8 + 1. The returned count is held against strlen, which also shows that the encoder
// ends its text with a null at the right place.
std::string encoded(const std::string &bytes, bool file_alphabet) {
    std::vector<char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto count = static_cast<unsigned>(bytes.size());
    const int n = file_alphabet ? HTUU_fileEncode(data, count, out.data()) : HTUU_encode(data, count, out.data());
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(out.data()));
    return out.data();
}

// The buffer has eight bytes beyond the size told to the decoder, and the first of them must keep
// its 0xAA. The decoder returns the length of the whole run even when that is more than fits, so
// the result is cut to the smaller of the two before it is copied.
std::string decoded(const std::string &text, bool file_alphabet, int size = 256, int *result = nullptr) {
    std::vector<unsigned char> out(static_cast<size_t>(size) + 8, 0xAA);
    const int n = file_alphabet ? HTUU_fileDecode(text.c_str(), out.data(), size)
                                : HTUU_decode(text.c_str(), out.data(), size);
    if (result != nullptr) *result = n;
    EXPECT_EQ(out[static_cast<size_t>(size)], 0xAA) << "wrote past the buffer";
    return std::string(reinterpret_cast<char *>(out.data()), static_cast<size_t>(std::min(n, size)));
}

TEST(Base64, BothAlphabetsEncodeDecodeAndStopOutsideTheAlphabet) {
    // The two alphabets differ only in the values 62 and 63. The bytes fb ef be split into four
    // groups of 111110, which is 62 each time: "++++" in the standard alphabet and "____" in the
    // file one. Padding is the same in both.
    const struct {
        const char *name;
        std::string bytes;
        const char *standard;
        const char *file;
    } cases[] = {
        {"three bytes", "Man", "TWFu", "TWFu"},
        {"one byte pads twice", "M", "TQ==", "TQ=="},
        {"two bytes pad once", "Ma", "TWE=", "TWE="},
        {"empty", "", "", ""},
        {"value 62", "\xfb\xef\xbe", "++++", "____"},
        {"value 63", "\xff\xff\xff", "////", "####"},
        {"user:password", "alice:secret", "YWxcN1T6w3LerkR7", "YWxcN1T6w3LerkR7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.bytes, false), c.standard);
        EXPECT_EQ(encoded(c.bytes, true), c.file);
        EXPECT_EQ(decoded(c.standard, false), c.bytes);
        EXPECT_EQ(decoded(c.file, true), c.bytes);
    }
    EXPECT_EQ(decoded(" \tTWE=", false), "Ma") << "leading blanks are skipped";
    // Decoding ends at the first character outside the alphabet and keeps what came before it;
    // that is no error.
    EXPECT_EQ(decoded("TWFu!TWFu", false), "Man");
    EXPECT_EQ(decoded("____", false), "") << "the file alphabet's characters end a standard run";
    EXPECT_EQ(decoded("++++", true), "");
    // A result larger than the buffer tells the caller that bytes were dropped: eight characters
    // hold six bytes, "ManMan", and only four of them fit.
    int result = 0;
    EXPECT_EQ(decoded("TWFuTWFu", false, 4, &result), "ManM") << "never more than the buffer";
    EXPECT_EQ(result, 6) << "the length of the whole run";
}

TEST(Base64, RandomBytesRoundTripInBothAlphabets) {
    // The fixed seed makes a failing length fail again in the next run. Lengths 0 to 39 cover all
    // three padding cases many times over.
    std::mt19937 random(37);
    for (size_t length = 0; length < 40; ++length) {
        std::string bytes(length, '\0');
        for (char &c : bytes) c = static_cast<char>(random());
        for (bool file : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (file ? " file" : " standard"));
            const std::string text = encoded(bytes, file);
            EXPECT_EQ(text.size(), 4 * ((length + 2) / 3));
            EXPECT_EQ(decoded(text, file), bytes);
        }
    }
}

// Gives each test a record, a configuration, a request and an empty directory of its own. The
// configuration is hung on the record before the request is made with that record, and TearDown
// takes things apart in the opposite order.
class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        weblib_test::StartLibrary();
        config_ = HTLibraryConfig_new();
        record()->config = config_;
        request_ = HTRequest_new(record());
    }
    void TearDown() override {
        HTRequest_delete(request_, record());
        // The record is still alive after TearDown, so it must let go of the configuration before
        // that is freed.
        record()->config = nullptr;
        HTLibraryConfig_delete(config_, record());
    }
    HTThdGlobals *record() const { return thread_.get(); }
    std::string Path(const std::string &name) const { return dir_.File(name); }
    void Write(const std::string &name, const std::string &text = "x") { rez_test::WriteWholeFile(Path(name), text); }
    // mkdir makes one level only, so a test has to create "root" before "root/sub".
    void Directory(const std::string &name) { ::mkdir(Path(name).c_str(), 0755); }
    // A null atom becomes "(none)", so the tables below can state a missing value as ordinary
    // text.
    static std::string Name(HTAtom *atom) { return atom != nullptr ? HTAtom_getName(atom) : "(none)"; }

    // Members are destroyed only after TearDown has run, so the record is still there when the
    // request and the configuration are deleted with it.
    ThreadRecord thread_;
    HTLibraryConfig *config_ = nullptr;
    HTRequest *request_ = nullptr;
    rez_test::TempDir dir_;
};

// The array starts out unset, so only the first count pointers may be read; each text is copied
// into a string of its own.
std::vector<std::string> split(const char *name, HTThdGlobals *record) {
    char *parts[HT_SPLIT_PARTS_MAX];
    const int count = HTSplitFilename(name, parts, record);
    return std::vector<std::string>(parts, parts + count);
}

TEST_F(LocalFiles, NamesSplitAtDotsOfTheLastComponentOnly) {
    using Parts = std::vector<std::string>;
    // Each suffix keeps its dot. A dot at the start belongs to the name itself, so ".bashrc" has
    // no suffix, and two dots in a row give a part that is just ".". Dots in directory names do
    // not count: "dir.d/README" is one part.
    const struct {
        const char *name;
        Parts want;
    } cases[] = {
        {"index.html.en", {"index", ".html", ".en"}},
        {".bashrc", {".bashrc"}},
        {".profile.bak", {".profile", ".bak"}},
        {"a..b", {"a", ".", ".b"}},
        {"/web/v1.2/z.tar.gz", {"z", ".tar", ".gz"}},
        {"dir.d/README", {"README"}},
        {"", {}},
        {"trailing.", {"trailing", "."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.name, record()), c.want);
    }
    // This name has 18 parts, and the split stops at 15 without writing past the array.
    EXPECT_EQ(split("a.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", record()).size(), 15u);
    // With a null name the parts array is not touched, so it may be null too.
    EXPECT_EQ(HTSplitFilename(nullptr, nullptr, record()), 0);
}

TEST_F(LocalFiles, SuffixesDescribeNamesFromTheRightmostThatNamesAField) {
    HTAddType(".html", "text/html", nullptr, 1.0f, nullptr, config_, record());
    HTAddLanguage(".en", "en", 1.0f, config_, record());
    // The encoding is given in upper case and expected as "x-gzip" below: the name is stored in
    // lower case.
    HTAddEncoding(".gz", "X-GZIP", 1.0f, config_, record());
    HTAddType(".txt", "text/plain", nullptr, 0.0f, "iso-8859-1", config_, record());
    HTAddType(".ps", "application/postscript", nullptr, 0.5f, nullptr, config_, record());
    HTAddType(".HTM", "text/x-old", nullptr, 1.0f, nullptr, config_, record());
    HTAddType(".htm", "text/html", nullptr, 1.0f, nullptr, config_, record()) /* redefines .HTM: no case */;
    // The scan goes from right to left. In "index.html.en" the suffix .en sets only the language,
    // so .html still gives the type. In "notes.html.bak" the unknown .bak ends the scan at once,
    // .html is never reached and the type falls back to the default. A name without an encoding
    // suffix is "binary".
    const struct {
        const char *name;
        const char *type, *encoding, *language, *charset;
    } cases[] = {
        {"index.html.en", "text/html", "binary", "en", "(none)"},
        {"index.en.html", "text/html", "binary", "en", "(none)"},
        {"paper.ps.gz", "application/postscript", "x-gzip", "(none)", "(none)"},
        {"notes.txt", "text/plain", "binary", "(none)", "iso-8859-1"},
        {"PAGE.HTML", "text/html", "binary", "(none)", "(none)"},
        {"old.HTM", "text/html", "binary", "(none)", "(none)"},
        {"notes.html.bak", "application/octet-stream", "binary", "(none)", "(none)"},
        {"README", "application/octet-stream", "binary", "(none)", "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set to null for every row, so that a value left from the row before cannot pass for a
        // result.
        HTAtom *encoding = nullptr, *language = nullptr, *charset = nullptr;
        EXPECT_EQ(Name(HTFileFormat(c.name, &encoding, &language, &charset, record())), c.type);
        EXPECT_EQ(Name(encoding), c.encoding);
        EXPECT_EQ(Name(language), c.language);
        EXPECT_EQ(Name(charset), c.charset);
    }
    // The built-in entries: names with a dot take the unknown-suffix entry once it has a type.
    HTAddType("*.*", "text/x-unknown", nullptr, 1.0f, nullptr, config_, record());
    HTAddType("*", "text/plain", nullptr, 1.0f, nullptr, config_, record());
    EXPECT_EQ(Name(HTFileFormat("notes.html.bak", nullptr, nullptr, nullptr, record())), "text/x-unknown");
    EXPECT_EQ(Name(HTFileFormat("README", nullptr, nullptr, nullptr, record())), "text/plain");
    EXPECT_EQ(Name(HTFileFormat("dir.d/README", nullptr, nullptr, nullptr, record())), "text/x-unknown")
        << "dots in directory names are no suffixes, but the whole name has one";
    // A null name takes the plain default and not the type just given to "*".
    EXPECT_EQ(Name(HTFileFormat(nullptr, nullptr, nullptr, nullptr, record())), "application/octet-stream");
}

TEST_F(LocalFiles, QualitiesAndClientEntriesWeighDescriptions) {
    HTAddType(".html", "text/html", nullptr, 0.0f, nullptr, config_, record());
    HTAddType(".ps", "application/postscript", nullptr, 0.5f, nullptr, config_, record());
    HTAddType(".wml", "text/vnd.wap.wml", nullptr, 1.0f, nullptr, config_, record());
    // Ties a second weight to a suffix that already has a type. It counts only while the current
    // client matches the pattern.
    HTAddClient(".wml", "*Nokia*", 0.5f, config_, record());
    char *parts[HT_SPLIT_PARTS_MAX];
    int count = HTSplitFilename("a.html", parts, record());
    EXPECT_FLOAT_EQ(HTGetContentDescription(parts, count, request_, record())->quality, 1.0f)
        << "quality 0 leaves the description's quality";
    count = HTSplitFilename("a.ps", parts, record());
    EXPECT_FLOAT_EQ(HTGetContentDescription(parts, count, request_, record())->quality, 0.5f);
    count = HTSplitFilename("deck.wml", parts, record());
    // The lookup leaves its result in the request part of the record, where
    // HTGetContentDescription finds it. It therefore has to run before each description that
    // should take the client into account.
    HTClient_lookup("Mozilla/5.0", record());
    EXPECT_EQ(record()->request.current_client, nullptr);
    HTContentDescription *plain = HTGetContentDescription(parts, count, request_, record());
    ASSERT_NE(plain, nullptr);
    EXPECT_FLOAT_EQ(plain->quality, 1.0f);
    // No client entry had a say so far, so the answer does not depend on the User-Agent and
    // nothing is noted.
    EXPECT_EQ(request_->vary, nullptr);
    HTClient_lookup("nokia6230", record());
    EXPECT_EQ(record()->request.current_client, nullptr) << "the pattern's case counts";
    HTClient_lookup("Nokia6230/2.0", record());
    ASSERT_NE(record()->request.current_client, nullptr);
    HTContentDescription *weighed = HTGetContentDescription(parts, count, request_, record());
    ASSERT_NE(weighed, nullptr) << "the client's suffix does not end the scan";
    // The suffix's quality of 1.0 times the client's 0.5 gives 0.5.
    EXPECT_FLOAT_EQ(weighed->quality, 0.5f);
    // Once a client entry has changed the weight, caches must be told that the answer varies with
    // this header. The text starts with its separator because further names may be joined to it.
    EXPECT_STREQ(request_->vary, ", User-Agent");
    thread_.NextRequest();
    EXPECT_EQ(record()->request.current_client, nullptr) << "cleared when the request ends";
}

TEST_F(LocalFiles, LocalNamesOfAddresses) {
    // The expected values follow the library's own view of the host, since the machine's name is
    // not known beforehand.
    const std::string own = HTHostName() != nullptr ? HTHostName() : "localhost";
    const char *home = std::getenv("HOME");
    // Addresses of other schemes map to a tree below the home directory, or below /tmp when HOME
    // is not set.
    const std::string www = std::string(home != nullptr ? home : "/tmp") + "/WWW";
    // An empty host, "localhost" in any case and the machine's own name all mean a local path.
    // Another host in a file address maps below /Net. Escapes are decoded, and the slash before a
    // drive letter is dropped.
    const struct {
        std::string address;
        std::string want;
    } cases[] = {
        {"file:///x/y.html", "/x/y.html"},
        {"file://localhost/x", "/x"},
        {"file://LOCALHOST/x", "/x"},
        {"file://" + own + "/x", "/x"},
        {"file:///with%20blank", "/with blank"},
        {"file://h/x", "/Net/h/x"},
        {"file:///C:/dos/x", "C:/dos/x"},
        {"http://h/p/q", www + "/http/h/p/q"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(std::string(HTLocalName(c.address.c_str(), record())), c.want);
    }
    // The last case has no scheme in the address or in the request's own address, and the path has
    // to come back unchanged.
    record()->request.request_url = HTMemPoolStrdup("/x", record());
    EXPECT_STREQ(HTLocalName("/plain/path", record()), "/plain/path");
}

TEST_F(LocalFiles, RootsHoldReadsInsideTheirDirectories) {
    Directory("root");
    Directory("root/sub");
    Directory("outside");
    Write("root/sub/a.txt");
    Write("outside/secret");
    // One link leaves the root and one stays inside it. The cases below mean nothing without them,
    // so a failure here ends the test.
    ASSERT_EQ(::symlink(Path("outside").c_str(), Path("root/away").c_str()), 0);
    ASSERT_EQ(::symlink(Path("root/sub").c_str(), Path("root/near").c_str()), 0);
    EXPECT_EQ(HTFileRoot_permits(Path("root/sub/a.txt").c_str(), record()), 0) << "no roots: nothing is read";
    HTFileRoot_add(Path("root").c_str(), config_);
    // A path is judged by where it leads after links and ".." are followed, so "near" is allowed
    // and "away" is not. A missing file in a permitted directory passes, which negotiation needs
    // for names such as missing.multi. "rootless" begins with the root's text but is another name,
    // so the comparison must end at a whole component. Relative paths are refused.
    const struct {
        std::string path;
        int want;
    } cases[] = {
        {Path("root/sub/a.txt"), 1},
        {Path("root"), 1},
        {Path("root/sub/missing.multi"), 1},
        {Path("root/near/a.txt"), 1},
        {Path("root/away/secret"), 0},
        {Path("root/sub/../../outside/secret"), 0},
        {Path("root/../outside/secret"), 0},
        {Path("rootless"), 0},
        {Path("outside/secret"), 0},
        {"relative/path", 0},
        {"/..", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(HTFileRoot_permits(c.path.c_str(), record()), c.want);
    }
}

TEST(MultiMatch, VariantsExtendTheRequestedNameInAnyOrder) {
    using Parts = std::vector<const char *>;
    // The first part has to be equal, and every required suffix must appear somewhere among the
    // candidate's. Extra suffixes in the candidate are welcome, missing ones are not: "paper.en"
    // accepts "paper.html.en" but not "paper.html".
    const struct {
        const char *name;
        Parts required, candidate;
        int want;
    } cases[] = {
        {"paper / paper.html", {"paper"}, {"paper", ".html"}, 1},
        {"paper.en / paper.en.html", {"paper", ".en"}, {"paper", ".en", ".html"}, 1},
        {"paper.en / paper.html.en", {"paper", ".en"}, {"paper", ".html", ".en"}, 1},
        {"paper.en / paper.html", {"paper", ".en"}, {"paper", ".html"}, 0},
        {"paper / other.html", {"paper"}, {"other", ".html"}, 0},
        {"paper.en.ps / paper.ps.en", {"paper", ".en", ".ps"}, {"paper", ".ps", ".en"}, 1},
        {"paper.en.ps / paper.en", {"paper", ".en", ".ps"}, {"paper", ".en"}, 0},
        {"same name", {"paper", ".html"}, {"paper", ".html"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The casts only satisfy the parameter type. The parts are string literals, so multi_match
        // may read them but must never write to them.
        EXPECT_EQ(multi_match(const_cast<char **>(c.required.data()), static_cast<int>(c.required.size()),
                              const_cast<char **>(c.candidate.data()), static_cast<int>(c.candidate.size())),
                  c.want);
    }
}

// Adds two types and two languages, each with quality 1.0, so that the choice between variants
// follows from the request's accept lists alone.
class Negotiation : public LocalFiles {
protected:
    void SetUp() override {
        // Must come first, because it creates the configuration and the request used in the lines
        // after it.
        LocalFiles::SetUp();
        HTAddType(".html", "text/html", nullptr, 1.0f, nullptr, config_, record());
        HTAddType(".ps", "application/postscript", nullptr, 1.0f, nullptr, config_, record());
        HTAddLanguage(".en", "en", 1.0f, config_, record());
        HTAddLanguage(".de", "de", 1.0f, config_, record());
        Directory("docs");
    }
    void Accept(const char *type, float quality) {
        HTSetConversion(request_->conversions, type, "www/present", nullptr, nullptr, quality, 0, 0, record());
    }
    void AcceptLanguage(const char *language, float quality) {
        // The list is made on first use, so a test that names no language keeps the null list of a
        // request without such a header.
        if (request_->languages == nullptr) request_->languages = HTList_new(record());
        // The text is copied into the record's pool, since the entry takes a writable string and
        // has to outlive this call.
        HTAcceptLanguage(request_->languages, HTMemPoolStrdup(language, record()), quality, record());
    }
    // The order in which a directory is read is not defined, so the names are sorted before they
    // are compared. Only the part after the last slash is kept, which relies on every variant's
    // file name containing one.
    std::vector<std::string> Variants(const std::string &name) {
        std::vector<std::string> names;
        HTList *cursor = dir_matches(Path(name).c_str(), request_, record());
        while (auto *variant = static_cast<HTContentDescription *>(HTList_nextObjectF(&cursor)))
            names.push_back(std::strrchr(variant->file_name, '/') + 1);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Multi(const std::string &path) {
        struct stat status = {};
        // Forgets the file status kept from an earlier call, so that a second negotiation in the
        // same test sees files that were written or removed in between.
        request_->stat_cache = nullptr;
        const char *chosen = HTMulti(request_, path.c_str(), &status, record());
        return chosen != nullptr ? chosen : "(none)";
    }
};

TEST_F(Negotiation, VariantsOfANameInItsDirectory) {
    // Three of these must stay out: "pap.html" has another first part, ".www_browsable" is a
    // control file, and "paper.bak" has a suffix without a type.
    for (const char *name : {"paper.html", "paper.en.html", "paper.ps", "pap.html", ".www_browsable", "paper.bak"})
        Write(std::string("docs/") + name);
    using Names = std::vector<std::string>;
    EXPECT_EQ(Variants("docs/paper.multi"), (Names{"paper.en.html", "paper.html", "paper.ps"}));
    EXPECT_EQ(Variants("docs/paper.en.multi"), (Names{"paper.en.html"}));
    // No file carries .de, and a variant lacking a suffix that was asked for is not offered as a
    // substitute.
    EXPECT_EQ(Variants("docs/paper.de.multi"), Names{});
    // Without a slash there is no directory to read.
    EXPECT_EQ(dir_matches("no-slash", request_, record()), nullptr);
}

TEST_F(Negotiation, TheBestReadableVariantFollowsTheAcceptLists) {
    for (const char *name : {"paper.html", "paper.en.html", "paper.de.html", "paper.ps"}) Write(std::string("docs/") + name);
    // With equal file qualities the PostScript variant scores 1.0 and the HTML ones 0.5, so
    // paper.ps wins.
    Accept("application/postscript", 1.0f);
    Accept("text/html", 0.5f);
    EXPECT_EQ(Multi(Path("docs/paper.multi")), Path("docs/paper.ps"));
    EXPECT_STREQ(request_->chosen_name, "paper.ps");
    EXPECT_NE(std::string(request_->vary).find(", Accept"), std::string::npos);
    // A fresh list drops the types accepted before; adding to the old one would leave PostScript
    // acceptable. The languages are not reset and stay in force to the end of the test.
    request_->conversions = HTList_new(record());
    Accept("text/html", 1.0f);
    // All three HTML variants now fit equally by type, so the language decides: de with 1.0 comes
    // before en with 0.5 and before the file without a language.
    AcceptLanguage("de", 1.0f);
    AcceptLanguage("en", 0.5f);
    EXPECT_EQ(Multi(Path("docs/paper.multi")), Path("docs/paper.de.html"));
    EXPECT_EQ(Multi(Path("docs/paper")), Path("docs/paper.de.html")) << "a missing file is negotiated too";
    EXPECT_EQ(Multi(Path("docs/paper.html")), Path("docs/paper.html")) << "an existing file stays";
    request_->conversions = HTList_new(record());
    Accept("image/png", 1.0f);
    EXPECT_EQ(Multi(Path("docs/paper.multi")), "(none)") << "nothing fits";
    request_->conversions = HTList_new(record());
    Accept("text/html", 1.0f);
    ::chmod(Path("docs/paper.de.html").c_str(), 0);
    // A privileged user can read a file of mode 0, and then the German variant would rightly win
    // again. The check therefore runs only where the permission really bites.
    if (::access(Path("docs/paper.de.html").c_str(), R_OK) != 0) {
        EXPECT_EQ(Multi(Path("docs/paper.multi")), Path("docs/paper.en.html")) << "an unreadable variant is passed over";
    }
}

TEST_F(Negotiation, WelcomeFilesOfDirectories) {
    HTAddDefaultWelcome(config_, record());
    Write("docs/index.html");
    // The function joins the file name directly to the directory, so the trailing slash is needed.
    const std::string docs = Path("docs") + "/";
    EXPECT_EQ(std::string(get_best_welcome(docs.c_str(), nullptr, record())), docs + "index.html");
    Write("docs/welcome.html");
    EXPECT_EQ(std::string(get_best_welcome(docs.c_str(), nullptr, record())), docs + "welcome.html")
        << "the default list's order";
    // The second argument binds the entry to one server address; a null there, as for start.html
    // below, makes it valid for all addresses.
    HTAddWelcome("home.html", "127.0.0.9", config_, record());
    Write("docs/home.html");
    EXPECT_EQ(std::string(get_best_welcome(docs.c_str(), "127.0.0.1", record())), docs + "welcome.html")
        << "an entry bound to another address is skipped";
    EXPECT_EQ(std::string(get_best_welcome(docs.c_str(), "127.0.0.9", record())), docs + "home.html");
    HTAddWelcome("start.html", nullptr, config_, record());
    Write("docs/start.html");
    EXPECT_EQ(std::string(get_best_welcome(docs.c_str(), "127.0.0.1", record())), docs + "start.html")
        << "the configured list comes first";
    ::unlink(Path("docs/home.html").c_str());
    ::unlink(Path("docs/start.html").c_str());
    // Both configured files are gone now, and welcome.html still exists. Since the entry bound to
    // this address applied, the default names are not tried and the result is null.
    EXPECT_EQ(get_best_welcome(docs.c_str(), "127.0.0.9", record()), nullptr)
        << "a bound entry that applied keeps the defaults away";
    request_->server_address_given = HTMemPoolStrdup("127.0.0.9", record());
    // Without a welcome file HTMulti returns the directory path, which leads to a listing, and no
    // chosen name is set.
    EXPECT_EQ(Multi(docs), docs) << "the directory itself";
    EXPECT_EQ(request_->chosen_name, nullptr);
    request_->server_address_given = HTMemPoolStrdup("127.0.0.1", record());
    // For this address only the unbound start.html applies. Its file is missing, and an unbound
    // entry does not shut out the defaults, so welcome.html is found.
    EXPECT_EQ(Multi(docs), docs + "welcome.html");
    EXPECT_STREQ(request_->chosen_name, "welcome.html");
    EXPECT_STREQ(request_->server_address, "127.0.0.1");
}

TEST(ListingTexts, PermissionTexts) {
    // Mask bit 1 shows the owner's three letters and the value 6 the other two groups; hidden
    // groups become blanks, so the width stays the same. A special bit replaces the execute
    // letter: lower case if execute is set as well, upper case if not. With 0655 the owner has no
    // execute right, hence "rwS". Types other than file, directory and link show '?'.
    const struct {
        mode_t mode;
        int mask;
        const char *want;
    } cases[] = {
        {S_IFREG | 0755, 7, "-rwxr-xr-x"},
        {S_IFDIR | 0750, 7, "drwxr-x---"},
        {S_IFLNK | 0777, 7, "lrwxrwxrwx"},
        {S_IFIFO | 0644, 7, "?rw-r--r--"},
        {S_IFREG | S_ISUID | 0755, 7, "-rwsr-xr-x"},
        {S_IFREG | S_ISUID | 0655, 7, "-rwSr-xr-x"},
        {S_IFREG | S_ISGID | 0775, 7, "-rwxrwsr-x"},
        {S_IFREG | S_ISGID | 0765, 7, "-rwxrwSr-x"},
        {S_IFDIR | S_ISVTX | 0777, 7, "drwxrwxrwt"},
        {S_IFDIR | S_ISVTX | 0776, 7, "drwxrwxrwT"},
        {S_IFREG | 0755, 1, "-rwx      "},
        {S_IFREG | 0755, 6, "-   r-xr-x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        // One type letter, nine permission letters and the null.
        char buffer[11];
        EXPECT_STREQ(FilePerm(c.mode, c.mask, buffer), c.want);
        // FilePerm2 takes no mask and shows all groups, so only the rows with mask 7 apply to it.
        if (c.mask == 7) {
            EXPECT_STREQ(FilePerm2(c.mode, buffer), c.want);
        }
    }
}

TEST(ListingTexts, SizesInKiloMegaAndGigabytes) {
    // Sizes come in as kilobytes and go out six characters wide. Above 999 the next unit is used,
    // although it stands for 1024: 1000 / 1024 is 0.98, printed as 1.0M. Close to ten the decimal
    // is dropped, so 10239 / 1024 = 9.999 gives "10M" and not "10.0M", and 9.94G already shows as
    // 10G.
    const struct {
        float kilobytes;
        const char *want;
    } cases[] = {
        {0, "    0K"},         {0.4f, "    0K"},          {1, "    1K"},           {999, "  999K"},
        {999.2f, "  1.0M"},    {1000, "  1.0M"},          {1500, "  1.5M"},       {10239, "   10M"},
        {1024.0f * 999, "  999M"}, {1024.0f * 1024 * 2, "  2.0G"}, {1024.0f * 1024 * 20, "   20G"},
        {1024.0f * 1024 * 9.94f, "   10G"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        char buffer[32];
        EXPECT_STREQ(HTDirSizeK(c.kilobytes, buffer), c.want);
    }
    char buffer[32];
    // 1,536,000 / 1024 is 1500 kilobytes, and 1500 / 1024 is 1.46, rounded to 1.5.
    EXPECT_STREQ(HTDirSizeK(1536000.0f / 1024, buffer), "  1.5M") << "1,536,000 bytes";
}

TEST_F(LocalFiles, NameWidthsStayWithinTheirBounds) {
    // The default bounds are 15 and 22: a longest name of 5 is raised to the lower one, and 30 is
    // cut to the upper one.
    EXPECT_EQ(HTDirNameWidth(5, record()), 15);
    EXPECT_EQ(HTDirNameWidth(30, record()), 22);
    config_->name_width_min = 0;
    config_->name_width_max = 1;
    EXPECT_EQ(HTDirNameWidth(30, record()), 2) << "a cut name needs two places";
    EXPECT_EQ(HTDirNameWidth(0, record()), 2);
}

TEST_F(LocalFiles, IconsByTypeOrEncoding) {
    HTAddIcon("/icons/text.gif", "[TXT]", "text/*", config_, record());
    HTAddIcon("/icons/gif.gif", "[GIF]", "image/gif", config_, record());
    HTAddIcon("/icons/zip.gif", "[ZIP]", "x-gzip", config_, record());
    const unsigned regular = S_IFREG, directory = S_IFDIR;
    // With neither an unknown nor a blank icon set the result is null, so callers must be ready
    // for that.
    EXPECT_EQ(HTGetIcon(regular, HTAtom_for("image/png"), nullptr, record()), nullptr) << "no unknown or blank icon";
    HTAddBlankIcon("/icons/blank.gif", "    ", config_);
    EXPECT_STREQ(HTGetIcon(regular, HTAtom_for("image/png"), nullptr, record())->url, "/icons/blank.gif")
        << "the blank icon stands in for the unknown one";
    HTAddUnknownIcon("/icons/unknown.gif", "[???]", config_);
    // The type is tried before the encoding: compressed plain text keeps the text icon, while a
    // tar file, whose type has no icon, gets the one for x-gzip. A symbolic link is treated like a
    // file. A directory without an icon of its own and a pipe get the unknown icon, whatever type
    // is passed.
    const struct {
        unsigned mode;
        const char *type, *encoding, *want;
    } cases[] = {
        {regular, "image/png", nullptr, "/icons/unknown.gif"},
        {regular, "text/plain", nullptr, "/icons/text.gif"},
        {regular, "image/gif", nullptr, "/icons/gif.gif"},
        {regular, "application/x-tar", "x-gzip", "/icons/zip.gif"},
        {regular, "text/plain", "x-gzip", "/icons/text.gif"},
        {regular, "nosubtype", nullptr, "/icons/unknown.gif"},
        {directory, "text/plain", nullptr, "/icons/unknown.gif"},
        {S_IFLNK, "image/gif", nullptr, "/icons/gif.gif"},
        {S_IFIFO, "text/plain", nullptr, "/icons/unknown.gif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + (c.encoding != nullptr ? c.encoding : "-"));
        const HTIconEntry *icon = HTGetIcon(c.mode, HTAtom_for(c.type),
                                            c.encoding != nullptr ? HTAtom_for(c.encoding) : nullptr, record());
        // Ends the test before the icon is read through the pointer.
        ASSERT_NE(icon, nullptr);
        EXPECT_STREQ(icon->url, c.want);
    }
    HTAddDirIcon("/icons/dir.gif", "[DIR]", config_);
    // A directory needs neither type nor encoding, so both may be null.
    EXPECT_STREQ(HTGetIcon(directory, nullptr, nullptr, record())->url, "/icons/dir.gif");
    EXPECT_STREQ(HTGetParentIcon(record())->url, "/icons/dir.gif") << "the directory icon before the blank one";
    HTAddParentIcon("/icons/back.gif", "[UP]", config_);
    EXPECT_STREQ(HTGetParentIcon(record())->url, "/icons/back.gif");
    HTAddHref("/cgi/old?", ".gz", config_, record());
    HTAddHref("/cgi/new?", ".gz", config_, record());
    EXPECT_STREQ(HTGetHref("a.tar.gz", record())->url, "/cgi/new?") << "the latest added first";
    EXPECT_EQ(HTGetHref("README", record()), nullptr);
    // A host name that is null or empty falls back to "localhost", which the expected address has
    // to repeat.
    const std::string own = HTHostName() != nullptr && *HTHostName() != '\0' ? HTHostName() : "localhost";
    // Without a host the machine's own name is used. The port is written only when it differs from
    // 80, the HTTP default, as the next line shows.
    EXPECT_EQ(std::string(HTFullSelfReference(nullptr, "/i.gif", 8080, 1, record())), "http://" + own + ":8080/i.gif");
    EXPECT_STREQ(HTFullSelfReference("h", "/i.gif", 80, 1, record()), "http://h/i.gif");
    // Only a path that starts with a slash can be made into a full address; any other gives null.
    EXPECT_EQ(HTFullSelfReference("h", "icons/i.gif", 80, 1, record()), nullptr);
}

TEST_F(LocalFiles, DescriptionLinesAndTitles) {
    // The keyword is matched without regard to case and may be indented, and the carriage return
    // before the line end is dropped. The second line for *.html replaces the first. A pattern
    // without a text, an unknown keyword and a line of 300 characters must not disturb the entries
    // around them.
    Write(".www_descript",
          "# comment\n"
          "Description *.html Web page\n"
          "  description notes.txt   Meeting notes\r\n"
          "DESCRIBE *.html Later line wins\n"
          "Description lonely\n"
          "Other *.c never\n" +
              std::string(300, 'x') + "\n");
    // This file also has a title, which shows that a line in the description file goes before it.
    Write("a.html", "<html><head><TITLE>\n  Not\tused </title>");
    Write("t.htm", "<html><head><title>\n  The\t\ttitle  of it </TITLE></head>");
    // The 400 blanks put the tag at offset 400, the first byte that is no longer examined.
    Write("late.htm", std::string(400, ' ') + "<title>Too late</title>");
    Write("open.htm", "<title>No end");
    HTList *descriptions = HTReadDescriptions(dir_.path().c_str(), record());
    ASSERT_NE(descriptions, nullptr);
    HTAtom *html = HTAtom_for("text/html");
    // The configuration is read at each call, so the changes further down take effect without
    // reading the descriptions again.
    auto text = [&](const char *name, HTAtom *type) {
        const char *found = HTGetDescription(descriptions, dir_.path().c_str(), name, type, record());
        return std::string(found != nullptr ? found : "(none)");
    };
    EXPECT_EQ(text("a.html", html), "Later line wins");
    EXPECT_EQ(text("notes.txt", nullptr), "Meeting notes");
    // The line break and blanks at the start are dropped, and each later run becomes one blank,
    // also the one before the closing tag. That is why the text ends in a blank.
    EXPECT_EQ(text("t.htm", html), "The title of it ") << "runs below \"!\" become one blank";
    EXPECT_EQ(text("late.htm", html), "(none)") << "the tag lies beyond the first 400 bytes";
    // Without a closing tag the title runs to the end of what was read.
    EXPECT_EQ(text("open.htm", html), "No end");
    EXPECT_EQ(text("t.htm", nullptr), "(none)") << "titles only for HTML";
    config_->title_descriptions = 0;
    EXPECT_EQ(text("t.htm", html), "(none)");
    config_->title_descriptions = 1;
    config_->description_length = 5;
    // The length limit also cuts titles, here after five characters.
    EXPECT_EQ(text("t.htm", html), "The t");
    // The lambda still refers to this list, so it must not be called after this.
    HTFreeDescriptions(descriptions, record());
    // A directory that cannot be read gives null, not an empty list.
    EXPECT_EQ(HTReadDescriptions(Path("nowhere").c_str(), record()), nullptr);
}

}  // namespace

namespace {

class Listings : public LocalFiles {
protected:
    // The page of the directory at path, as the request's HTML output.
    std::string Page(const std::string &path) {
        // Each page gets a new sink, so the body holds this listing alone. The member keeps it
        // alive as long as the request points to its stream, and the pointer is replaced in the
        // next line whenever an old sink is dropped.
        sink_ = std::make_unique<weblib_test::RecordingSink>();
        request_->output_stream = sink_->get();
        request_->output_format = WWW_HTML;
        // The address ends in a slash and the path given to HTBrowseDirectory does not: the first
        // is what the client asked for, the second what is opened.
        request_->anchor = HTAnchor_findAddress(("file://" + Path(path) + "/").c_str(), record());
        EXPECT_EQ(HTBrowseDirectory(request_, Path(path).c_str(), record()), HT_LOADED);
        return sink_->body;
    }
    // A missing text gives npos, which compares greater than every real position. Tests that cut a
    // row out of the page therefore assert its presence first.
    static size_t At(const std::string &page, const std::string &text) { return page.find(text); }
    std::unique_ptr<weblib_test::RecordingSink> sink_;
};

TEST_F(Listings, OrdersByNameSizeAndDate) {
    Directory("d");
    // The sizes of 1, 3000 and 1500 bytes and the times set below are chosen so that name, size
    // and date each give a different order.
    Write("d/b-small", "1");
    Write("d/A-big", std::string(3000, 'x'));
    Write("d/c-mid", std::string(1500, 'x'));
    // One time lies well in the past and one in the future; c-mid keeps the time of its writing
    // and so falls between the two.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    const struct timespec new_times[2] = {{2000000000, 0}, {2000000000, 0}};
    ::utimensat(AT_FDCWD, Path("d/A-big").c_str(), old_times, 0);
    ::utimensat(AT_FDCWD, Path("d/b-small").c_str(), new_times, 0);
    // Each later flag set differs from the first in one bit: 0x0800 makes case count, 0x1000 sorts
    // by size and 0x2000 by date.
    const struct {
        const char *name;
        int flags;
        std::vector<std::string> order;
    } cases[] = {
        {"names without case", 0x4061, {"A-big", "b-small", "c-mid"}},
        {"names with case", 0x4861, {"A-big", "b-small", "c-mid"}},
        {"size, larger first", 0x5061, {"A-big", "c-mid", "b-small"}},
        {"date, newest first", 0x6061, {"b-small", "c-mid", "A-big"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        config_->listing_flags = c.flags;
        const std::string page = Page("d");
        for (size_t i = 0; i + 1 < c.order.size(); ++i)
            EXPECT_LT(At(page, ">" + c.order[i] + "</a>"), At(page, ">" + c.order[i + 1] + "</a>")) << page;
    }
    // The three names above sort alike with and without case. This one tells the two apart: 'Z'
    // has a lower character code than 'b', but z comes after c once case is ignored.
    Write("d/Z-upper");
    config_->listing_flags = 0x4861;
    std::string page = Page("d");
    EXPECT_LT(At(page, ">Z-upper</a>"), At(page, ">b-small</a>")) << "upper case first when case counts";
    config_->listing_flags = 0x4061;
    page = Page("d");
    EXPECT_GT(At(page, ">Z-upper</a>"), At(page, ">c-mid</a>"));
}

TEST_F(Listings, EveryRowCarriesItsCellsInTheHeadersOrder) {
    Directory("d");
    // 1,536,000 bytes are 1500 kilobytes, which the size column shows as 1.5M.
    Write("d/one.txt", std::string(1536000, 'x'));
    Directory("d/sub");
    config_->listing_flags = 0x407f;
    config_->listing_options[0] = 1;
    Write("d/.www_descript", "Description one.txt A description longer than the column is\n");
    const std::string page = Page("d");
    const std::vector<std::string> headers = {"Last modified", "Size", "Permission", "Link", "Owner", "Group",
                                              "Description"};
    // Comparing each header with its neighbour fixes the order of the whole line.
    for (size_t i = 0; i + 1 < headers.size(); ++i)
        EXPECT_LT(At(page, headers[i] + "<br><hr>"), At(page, headers[i + 1] + "<br><hr>")) << page;
    const size_t row = At(page, ">one.txt</a>");
    ASSERT_NE(row, std::string::npos) << page;
    // The row runs from the link text to the line end, so a cell of another row cannot satisfy the
    // checks below.
    const std::string line = page.substr(row, page.find('\n', row) - row);
    const size_t size = At(line, "<td align=right>    1.5M ");
    const size_t permission = At(line, "-rw-");
    // "A description longer than" is exactly 25 characters. The closing tag is part of the
    // searched text, which proves that nothing follows the cut.
    const size_t description = At(line, " A description longer than</tr>");
    EXPECT_NE(size, std::string::npos) << line;
    EXPECT_LT(At(line, "<td align=left> "), size) << "the date first";
    EXPECT_LT(size, permission) << line;
    EXPECT_LT(permission, description) << "cut to 25: " << line;
    const size_t sub = At(page, ">sub/</a>");
    ASSERT_NE(sub, std::string::npos);
    EXPECT_NE(page.substr(sub, page.find('\n', sub) - sub).find("<td align=right>       - "), std::string::npos)
        << "a directory's size is a dash";
    // The file and the directory are counted; the description file, whose name starts with a dot,
    // is not.
    EXPECT_NE(At(page, "2 files; "), std::string::npos);
}

TEST_F(Listings, AnUnreadableDirectoryAnswers403) {
    // The root covers the missing directory, so the 403 comes from the failed attempt to open it
    // and not from the root check. The error detail below confirms this.
    HTFileRoot_add(dir_.path().c_str(), config_);
    const std::string missing = Path("gone");
    EXPECT_EQ(HTBrowseDirectory(request_, missing.c_str(), record()), -403);
    EXPECT_EQ(record()->error_info, HT_ERROR_DETAIL_DIRECTORY_UNREADABLE);
}

TEST_F(LocalFiles, OtherHostsAreTriedOverFtpAndLocalOnesAreHeldToTheRoots) {
    HTFileRoot_add(Path("root").c_str(), config_);
    // A file address with a foreign host returns -1 after its physical address has been rewritten
    // to ftp; an ftp address keeps its text. Local addresses outside the root give -403, and their
    // physical address stays as it was.
    const struct {
        std::string address;
        int want;
        const char *physical;
    } cases[] = {
        {"file://ftp.example/pub/x", -1, "ftp://ftp.example/pub/x"},
        {"ftp://ftp.example/pub/y", -1, "ftp://ftp.example/pub/y"},
        {"file:///etc/passwd", -403, "file:///etc/passwd"},
        {"file://localhost/etc/passwd", -403, "file://localhost/etc/passwd"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        request_->anchor = HTAnchor_findAddress(c.address.c_str(), record());
        record()->request.request_url = request_->anchor->address;
        // HTLoadFile reads the physical address and may replace it, so each row starts with it
        // equal to the anchor's own address.
        HTAnchor_setPhysical(request_->anchor, request_->anchor->address, record());
        EXPECT_EQ(HTLoadFile(request_, record()), c.want);
        EXPECT_STREQ(HTAnchor_physical(request_->anchor), c.physical);
    }
}

}  // namespace
