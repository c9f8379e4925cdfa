/*
 * Builds a throwaway site for each test and runs the program under test in it. SetUp makes the
 * folders, links the binary into docs/cgi-bin, and writes the fakes and a first configuration;
 * Start then writes lighttpd's own configuration and waits for its port. Get and Post go through
 * Url and Curl and need that port, while RunDirect starts the binary without a server. The
 * catalogue root is shared by the whole test process, so TearDown has to undo what a test added
 * there.
 */
#include "cgi_site.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/uloc.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "catalogs/private_catalog_root.h"
#include "install_tree/install_tree.h"
#include "peers/daemons.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"

namespace serverconfig_test {

namespace {

void MakeExecutable(const std::string &path, const std::string &text) {
    rez_test::WriteWholeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

// A final newline adds no empty entry: "a\\nb\\n" gives two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::string BundleBody(const std::string &catalog, const std::string &locale) {
    const std::string text =
        rez_test::ReadWholeFile(std::string(SERVERCONFIG_BUNDLES) + "/" + catalog + "/" + locale + ".txt");
    const std::string head = locale + " {";
    const size_t open = text.find(head);
    // The last brace of the file closes the bundle, so nested tables inside the body stay whole.
    // For locale "root", the text "root {a{\"x\"}}" gives "a{\"x\"}".
    const size_t close = text.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return text.substr(open + head.size(), close - open - head.size());
}

const std::string &CatalogRoot() {
    // A function-local static runs the lambda on the first call only, so later tests in the
    // process reuse the same root and bundles.
    static const std::string root = [] {
        std::string made = rez_test::EnterPrivateCatalogRoot();
        for (const char *catalog : {"HTMLForm", "htmlprox", "config"})
            rez_test::WriteCatalogBundle(made, catalog, "root", BundleBody(catalog));
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("en_US", &status);
        return made;
    }();
    return root;
}

void CgiSite::SetUp() {
    // Called for its effect: the root must be in place before a program starts.
    CatalogRoot();
    conf_dir_ = scratch_.File("conf");
    server_root_ = scratch_.File("root");
    fakes_ = scratch_.File("fakes");
    // mkdir makes one level at a time, so each parent stands before its children in this list.
    for (const std::string &dir : {conf_dir_, server_root_, scratch_.File("docs"), scratch_.File("docs/cgi-bin"),
                                   fakes_, fakes_ + "/usr", fakes_ + "/usr/sbin"})
        ::mkdir(dir.c_str(), 0755);
    ::symlink(binary_.c_str(), scratch_.File("docs/cgi-bin/" + program_).c_str());
    WriteFakes();
    WriteConf("Port 80\n");
}

void CgiSite::AddGermanCatalogues() {
    // Set before the writes, so that TearDown removes the files even when the test stops early;
    // left in the shared root, they would reach later tests.
    german_ = true;
    for (const char *catalog : {"HTMLForm", "htmlprox", "config"})
        rez_test::WriteCatalogBundle(CatalogRoot(), catalog, "de", BundleBody(catalog, "de"));
}

void CgiSite::TearDown() {
    // The server goes first, so that it no longer uses the folders that are unmounted and removed
    // after it.
    Stop();
    if (german_) {
        for (const char *catalog : {"HTMLForm", "htmlprox", "config"})
            EXPECT_EQ(::unlink((CatalogRoot() + "/" + catalog + "/de.res").c_str()), 0) << catalog;
    }
    // the scratch folder goes next, and a live mount would stop its removal
    if (frozen_) {
        EXPECT_EQ(::umount2(conf_dir_.c_str(), 0), 0) << std::strerror(errno);
    }
}

void CgiSite::FreezeConf() {
    ASSERT_EQ(::mount(conf_dir_.c_str(), conf_dir_.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    // Set between the two mounts: the bind already exists here, so TearDown must unmount it even
    // if the remount below fails.
    frozen_ = true;
    // Linux ignores MS_RDONLY on the call that creates a bind mount, so a second call has to
    // remount it read-only.
    ASSERT_EQ(::mount(nullptr, conf_dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
}

// Both scripts append their command line to fake.log, which FakeLog reads back. When vostrel
// removes a user, grep -v exits with 1 if no line is left, so a semicolon and not && leads to mv;
// otherwise the last user could not be deleted. Q-passwd moves the user to the end of the file.
void CgiSite::WriteFakes() {
    const std::string log = scratch_.File("fake.log");
    MakeExecutable(fakes_ + "/usr/sbin/kovproxy", "#!/bin/sh\necho \"kovproxy $*\" >> '" + log + "'\n");
    // The user tool: "Q-create FILE" makes a password file, "Q-adduser FILE USER
    // PASS DESC" adds a user (exit 4 when present), "Q-deluser FILE USER",
    // "Q-check FILE USER PASS", "Q-passwd FILE USER PASS"; the users live in
    // FILE itself, as "user:password".
    MakeExecutable(fakes_ + "/usr/sbin/vostrel", R"(#!/bin/sh
log=')" + log + R"('
printf 'vostrel' >> "$log"; for a in "$@"; do printf ' %s' "$a" >> "$log"; done; echo >> "$log"
verb=$1; file=$2; user=$3; pass=$4
case "$verb" in
  Q-create) : > "$file" || exit 1 ;;
  Q-adduser) [ -f "$file" ] || exit 1; grep -q "^$user:" "$file" && exit 4; echo "$user:$pass" >> "$file" ;;
  Q-deluser) [ -f "$file" ] || exit 1; grep -q "^$user:" "$file" || exit 4; grep -v "^$user:" "$file" > "$file.new"; mv "$file.new" "$file" ;;
  Q-check) grep -qx "$user:$pass" "$file" || exit 4 ;;
  Q-passwd) grep -q "^$user:" "$file" || exit 4; grep -v "^$user:" "$file" > "$file.new"; echo "$user:$pass" >> "$file.new"; mv "$file.new" "$file" ;;
  *) exit 2 ;;
esac
exit 0
)");
}

void CgiSite::WriteFake(const std::string &name, const std::string &script) {
    MakeExecutable(fakes_ + "/usr/sbin/" + name, script);
}

// With no execute bit at all, exec fails even for root.
void CgiSite::BreakRestartCommand() { ::chmod((fakes_ + "/usr/sbin/kovproxy").c_str(), 0644); }

void CgiSite::Start(const char *package_type, const std::map<std::string, std::string> &extra) {
    port_ = rez_test::FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    // Names and values go between double quotes unchanged, so they must not contain a double quote
    // themselves.
    std::string environment = "\"SERVER_ROOT\" => \"" + server_root_ + "\", \"RULE_FILE\" => \"" + ConfPath() + "\"";
    if (package_type != nullptr) environment += ", \"PACKAGE_TYPE\" => \"" + std::string(package_type) + "\"";
    for (const auto &[name, value] : extra) environment += ", \"" + name + "\" => \"" + value + "\"";
    const std::string conf = scratch_.File("lighttpd.conf");
    // The empty cgi.assign pair runs each file below /cgi-bin/ directly, with no interpreter. The
    // request size limit is in kilobytes, so 4096 allows bodies of 4 MB.
    rez_test::WriteWholeFile(conf, "server.modules = (\"mod_cgi\", \"mod_setenv\")\n"
                                   "server.document-root = \"" + scratch_.File("docs") + "\"\n"
                                   "server.bind = \"127.0.0.1\"\n"
                                   "server.port = " + std::to_string(port_) + "\n"
                                   "server.errorlog = \"" + scratch_.File("lighttpd.err") + "\"\n"
                                   "server.max-request-size = 4096\n"
                                   "mimetype.assign = (\".html\" => \"text/html\")\n"
                                   "setenv.add-environment = (" + environment + ")\n"
                                   "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n");
    // -D keeps lighttpd in the foreground, so the process started here stays the one that Stop
    // signals.
    server_ = rez_test::StartChild(rez_test::OverInstallTree(fakes_, {"/usr/sbin/lighttpd", "-D", "-f", conf}, {"/usr/sbin"}));
    ASSERT_GT(server_, 0);
    ASSERT_TRUE(peers::WaitForListener("127.0.0.1", port_, 60000)) << rez_test::ReadWholeFile(scratch_.File("lighttpd.err"));
}

void CgiSite::Stop() {
    // Makes a second Stop harmless, as when a test stops the server before TearDown does. It also
    // keeps the initial -1 away from kill, where that value means every process the caller may
    // signal.
    if (server_ <= 0) return;
    ::kill(server_, SIGTERM);
    // A negative result counts as not having ended within 30 seconds, and SIGKILL follows.
    if (rez_test::WaitChild(server_, std::chrono::seconds(30)) < 0) {
        ::kill(server_, SIGKILL);
        rez_test::WaitChild(server_, std::chrono::seconds(30));
    }
    server_ = -1;
}

std::string CgiSite::Url(const std::string &path_info) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/" + program_ + path_info;
}

Reply CgiSite::Curl(const std::vector<std::string> &arguments, const std::string &url) {
    // Head and body both go to standard output, head first, and are split below at the first empty
    // line.
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "-D", "-", "-o", "-"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(url);
    rez_test::ChildOptions options;
    // Longer than curl's own 60 seconds, so curl gives up first and reports the failure through
    // its exit status.
    options.timeout_ms = 90000;
    const rez_test::ChildResult result = rez_test::RunChild(argv, options);
    Reply reply;
    if (!result.started || result.exit_status != 0) return reply;
    const size_t end = result.out.find("\r\n\r\n");
    reply.head = result.out.substr(0, end);
    if (end != std::string::npos) reply.body = result.out.substr(end + 4);
    // In "HTTP/1.1 200 OK" the first blank is at 8, so atoi starts at 9 and stops after 200.
    if (reply.head.rfind("HTTP/", 0) == 0) reply.status = std::atoi(reply.head.c_str() + reply.head.find(' ') + 1);
    return reply;
}

Reply CgiSite::Get(const std::string &path_info, const std::string &query) {
    // The query is added as it stands, so callers percent-encode it; an empty one leaves out the
    // question mark too.
    return Curl({}, Url(path_info) + (query.empty() ? "" : "?" + query));
}

Reply CgiSite::Post(const std::string &path_info, const std::string &body) {
    // curl reads a body that starts with @ as a file name, so such a body must be percent-encoded.
    return Curl({"-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", body}, Url(path_info));
}

void CgiSite::WriteConf(const std::string &text, const std::string &name) { rez_test::WriteWholeFile(ConfPath(name), text); }

std::string CgiSite::Conf(const std::string &name) const { return rez_test::ReadWholeFile(ConfPath(name)); }

rez_test::ChildResult CgiSite::RunDirect(const std::map<std::string, std::string> &environment, const std::string &body) {
    rez_test::ChildOptions options;
    // Starts from an empty list, so the child gets the given variables and none of this process's.
    // CONTENT_LENGTH is not worked out from the body; a test that posts sets it itself.
    options.environment = std::vector<std::string>{};
    for (const auto &[name, value] : environment) options.environment->push_back(name + "=" + value);
    const std::string input = scratch_.File("direct-input");
    rez_test::WriteWholeFile(input, body);
    options.input_path = input;
    options.timeout_ms = 60000;
    return rez_test::RunChild({binary_}, options);
}

std::vector<std::string> CgiSite::FakeLog() const { return Lines(rez_test::ReadWholeFile(scratch_.File("fake.log"))); }

}  // namespace serverconfig_test
