// The administration application as a browser shows it: on a private host
// with an ordinary user and an administrator, the build's admin-start serves
// it over HTTPS with the daemon it starts, headless Chromium loads every page
// of a session logged in as each, its DOM must hold the menu, the daemon's
// answers and the configuration form, and its screenshot must show the menu
// bar and the page's own colours. ADMIN_SCREENSHOTS=folder keeps them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "netns/private_network.h"
#include "private_host.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"

namespace {

// The share of pixels in the rectangle within 40 of the colour on every channel.
double ShareNear(const QImage& image, int x0, int y0, int width, int height, const QColor& colour) {
    int near = 0, all = 0;
    for (int y = y0; y < y0 + height && y < image.height(); ++y)
        for (int x = x0; x < x0 + width && x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            ++all;
            if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
                std::abs(pixel.blue() - colour.blue()) < 40)
                ++near;
        }
    return all == 0 ? 0 : static_cast<double>(near) / all;
}

// the menu bar's colour across the top of a page of the application
const QColor kMenu(0x23, 0x38, 0x4d);

struct Page {
    const char* name;
    std::string path;
    std::vector<const char*> dom;  // each must be in the page's DOM
    bool menu;                     // a page of the application's own, with its menu bar
};

class AdminInChromium : public ::testing::Test {
protected:
    void SetUp() override {
        if (!drunamd_test::CanBuildPrivateHost()) GTEST_SKIP() << "needs root for a private host";
        ASSERT_EQ(drunamd_test::EnterPrivateHost(), "");
        ASSERT_EQ(drunamd_test::AddAccount("viewer", "viewer-pw"), "");
        ASSERT_EQ(drunamd_test::AddAccount("chief", "chief-pw", {"-g", "0"}), "");
        address_ = rez_test::HostNameAddress();
        port_ = rez_test::FreeLoopbackPort();
        ASSERT_GT(port_, 0);
        log_ = "/tmp/admin.log";
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        pid_ = rez_test::StartChild({ADMIN_START, "--port", std::to_string(port_), "--work", "/tmp/work"}, fd);
        ::close(fd);
        ASSERT_GT(pid_, 0);
        // the first start makes the installation's CA and the daemon's key database
        ASSERT_TRUE(rez_test::WaitForListener(address_, port_, 240000)) << rez_test::ReadWholeFile(log_);
    }

    void TearDown() override {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        EXPECT_EQ(rez_test::WaitChild(pid_, std::chrono::seconds(90)), 0) << rez_test::ReadWholeFile(log_);
    }

    std::string Url(const std::string& path) const {
        return "https://" + address_ + ":" + std::to_string(port_) + path;
    }

    rez_test::ChildResult Curl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv = {"curl", "-sS", "--max-time", "60", "--cacert", "/tmp/work/https/certificate.pem"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.timeout_ms = 90000;
        return rez_test::RunChild(argv, options);
    }

    // A browser session logged in as the user: its marker, "SESSION:n".
    std::string LoggedIn(const std::string& user, const std::string& password) {
        const std::string first = Curl({Url("/")}).out;
        std::smatch found;
        if (!std::regex_search(first, found, std::regex("SESSION:[0-9]+"))) return {};
        const std::string session = found.str();
        const std::string home =
            Curl({"--data-binary", "user=~" + user + "&password=~" + password, Url("/event%3A%2F%2Flogin?" + session)}).out;
        EXPECT_NE(home.find("Logged in as " + user), std::string::npos) << home;
        return session;
    }

    std::vector<std::string> Browser(const std::string& name, int width) {
        return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                "--ignore-certificate-errors", "--force-device-scale-factor=1",
                "--window-size=" + std::to_string(width) + ",860", "--virtual-time-budget=4000",
                "--user-data-dir=/tmp/chromium-" + name};
    }

    // The page's DOM after its scripts ran.
    std::string Dom(const std::string& name, const std::string& path) {
        std::vector<std::string> argv = Browser(name + "-dom", 1200);
        argv.push_back("--dump-dom");
        argv.push_back(Url(path));
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out;
    }

    QImage Shot(const std::string& name, const std::string& path, int width = 1200) {
        const std::string file = "/tmp/" + name + ".png";
        std::vector<std::string> argv = Browser(name, width);
        argv.push_back("--screenshot=" + file);
        argv.push_back(Url(path));
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        QImage image;
        EXPECT_TRUE(image.load(QString::fromStdString(file))) << result.out << result.err;
        if (const char* folder = std::getenv("ADMIN_SCREENSHOTS"); folder != nullptr && *folder != '\0')
            (void)image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
        return image;
    }

    void CheckPages(const std::vector<Page>& pages) {
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            const std::string text = Dom(page.name, page.path);
            for (const char* part : page.dom) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
            const QImage image = Shot(page.name, page.path);
            ASSERT_FALSE(image.isNull());
            ASSERT_GE(image.width(), 1000);
            ASSERT_GE(image.height(), 700);
            if (page.menu) {
                EXPECT_GT(ShareNear(image, 0, 2, image.width(), 40, kMenu), 0.6) << "the menu bar";
                EXPECT_GT(ShareNear(image, 0, 60, image.width(), 500, QColor(0xee, 0xf1, 0xf4)), 0.3) << "the page";
            } else {
                // the configuration programs' own pages: their background, no menu bar
                EXPECT_LT(ShareNear(image, 0, 2, image.width(), 40, kMenu), 0.05);
                EXPECT_GT(ShareNear(image, 0, 0, image.width(), image.height(), QColor(0xf4, 0xf6, 0xf8)), 0.3);
            }
        }
    }

    std::string address_, log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(AdminInChromium, EveryPageShowsItsMenuAndItsContentForEachUser) {
    CheckPages({{"login", "/", {"id=\"login\"", "Log in with an account of this machine"}, true}});
    const std::string viewer = LoggedIn("viewer", "viewer-pw");
    ASSERT_FALSE(viewer.empty());
    CheckPages({
                   // the figures come again while the page is open
                   {"machine", "/index.html?" + viewer,
                    {"class=\"menu\"", "id=\"host\"", "id=\"load\"", "id=\"disks\"", "id=\"sampled\"", "data-refreshed=\"",
                     "id=\"os\"", "id=\"processes\"", "Logged in as viewer"},
                    true},
                   {"applications", "/applications.html?" + viewer, {"class=\"menu\"", "No application is registered"}, true},
                   {"files", "/event%3A%2F%2Fbrowse/etc?" + viewer, {"class=\"menu\"", "id=\"listing\"", "hostname"}, true},
                   {"view", "/event%3A%2F%2Fview/etc/hostname?" + viewer, {"class=\"menu\"", "id=\"text\""}, true},
                   {"refused", "/event%3A%2F%2Fview/etc/shadow?" + viewer, {"class=\"error\"", "working as viewer"}, true},
                   {"machine-de", "/event%3A%2F%2Flang/de/index?" + viewer, {"class=\"menu\"", "Rechnername", "Dateisysteme"},
                    true},
                   {"needs-administrator", "/proxy.html?" + viewer, {"class=\"menu\"", "id=\"needs-administrator\""}, true},
               });
    const std::string chief = LoggedIn("chief", "chief-pw");
    ASSERT_FALSE(chief.empty());
    const std::string proxy = Curl({Url("/proxy.html?" + chief)}).out;
    std::smatch grant;
    ASSERT_TRUE(std::regex_search(proxy, grant, std::regex("/admin-cgi/[0-9a-f]{32}/"))) << proxy;
    CheckPages({
                   {"proxy", "/proxy.html?" + chief, {"class=\"menu\"", "id=\"conf\"", "<iframe", "class=\"quit\""}, true},
                   {"serverconfig", grant.str() + "serverconfig/BASIC",
                    {"action=\"../serverconfig/BASIC\"", "name=\"UserID\"", "id=\"status\""}, false},
                   {"proxyconfig", grant.str() + "proxyconfig/CACHE", {"action=\"../proxyconfig/CACHE\"", "id=\"status\""},
                    false},
                   {"helppages", grant.str() + "helppages/HLPBASIC", {"<h1>Help: Basic Settings</h1>"}, false},
                   {"quit", "/quit.html?" + chief, {"class=\"menu\"", "id=\"confirm\""}, true},
               });

    // the configuration frame holds the form's fieldset: white boxes on the
    // programs' grey-blue background, below the menu bar; in English, then in
    // German once the session chose Deutsch
    for (const char* path : {"/proxy.html?", "/event%3A%2F%2Flang/de/proxy?"}) {
        SCOPED_TRACE(path);
        const QImage frame = Shot(path[1] == 'p' ? "proxy-frame" : "proxy-frame-de", path + chief);
        ASSERT_FALSE(frame.isNull());
        EXPECT_GT(ShareNear(frame, 300, 150, 850, 400, QColor(0xf4, 0xf6, 0xf8)), 0.1);
        EXPECT_GT(ShareNear(frame, 300, 150, 850, 400, QColor(0xff, 0xff, 0xff)), 0.2);
    }
    // the frame's programs speak German from then on
    CheckPages({
                   {"serverconfig-de", grant.str() + "serverconfig/BASIC",
                    {"<h1>Grundeinstellungen</h1>", "name=\"UserID\"", "value=\"\xC3\x9C" "bernehmen\""}, false},
                   {"helppages-de", grant.str() + "helppages/HLPBASIC", {"<h1>Hilfe: Grundeinstellungen</h1>"}, false},
               });

    // 400 px wide, the menu wraps: Log out and Quit stay on the screen
    const QImage narrow = Shot("machine-narrow", "/index.html?" + chief, 400);
    ASSERT_FALSE(narrow.isNull());
    EXPECT_EQ(narrow.width(), 400);
    EXPECT_GT(ShareNear(narrow, 0, 0, 400, 200, QColor(0x8a, 0x3b, 0x3b)), 0.005) << "the Quit link";
    EXPECT_GT(ShareNear(narrow, 0, 0, 400, 200, QColor(0x38, 0x53, 0x6e)), 0.005) << "the Log out link";
}

TEST_F(AdminInChromium, GermanFiguresWriteTheDecimalComma) {
    const std::string viewer = LoggedIn("viewer", "viewer-pw");
    ASSERT_FALSE(viewer.empty());
    const std::regex german_size("<td class=\"n\">[0-9]+,[0-9] [KMGT]iB</td>");
    const std::regex english_size("<td class=\"n\">[0-9]+\\.[0-9] [KMGT]iB</td>");
    const std::string german = Dom("figures-de", "/event%3A%2F%2Flang/de/index?" + viewer);
    EXPECT_TRUE(std::regex_search(german, german_size)) << german;
    EXPECT_FALSE(std::regex_search(german, english_size));
    EXPECT_TRUE(std::regex_search(Dom("figures", "/event%3A%2F%2Flang/en/index?" + viewer), english_size));
}

}  // namespace
