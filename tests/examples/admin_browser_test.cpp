// The administration application as a browser shows it: the build's
// admin-start serves it, headless Chromium loads every page, its DOM must hold
// the menu, the machine's figures and the configuration form, and its
// screenshot must show the menu bar and the page's own colours.
// ADMIN_SCREENSHOTS=folder keeps the screenshots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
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

class AdminInChromium : public ::testing::Test {
protected:
    void SetUp() override {
        address_ = rez_test::HostNameAddress();
        port_ = rez_test::FreeLoopbackPort();
        ASSERT_GT(port_, 0);
        log_ = scratch_.File("admin.log");
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        pid_ = rez_test::StartChild({ADMIN_START, "--port", std::to_string(port_), "--work", scratch_.File("work")}, fd);
        ::close(fd);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(rez_test::WaitForListener(address_, port_)) << rez_test::ReadWholeFile(log_);
    }

    void TearDown() override {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        EXPECT_EQ(rez_test::WaitChild(pid_, std::chrono::seconds(60)), 0) << rez_test::ReadWholeFile(log_);
    }

    std::string Url(const std::string& path) const {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }

    std::vector<std::string> Browser(const std::string& name) {
        return {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                "--force-device-scale-factor=1", "--window-size=1200,860", "--virtual-time-budget=4000",
                "--user-data-dir=" + scratch_.File("chromium-" + name)};
    }

    // The page's DOM after its scripts ran.
    std::string Dom(const std::string& name, const std::string& path) {
        std::vector<std::string> argv = Browser(name + "-dom");
        argv.push_back("--dump-dom");
        argv.push_back(Url(path));
        rez_test::ChildOptions options;
        options.timeout_ms = 120000;
        const rez_test::ChildResult result = rez_test::RunChild(argv, options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return result.out;
    }

    QImage Shot(const std::string& name, const std::string& path) {
        const std::string file = scratch_.File(name + ".png");
        std::vector<std::string> argv = Browser(name);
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

    rez_test::TempDir scratch_;
    std::string address_, log_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// the menu bar's colour across the top of a page of the application
const QColor kMenu(0x23, 0x38, 0x4d);

TEST_F(AdminInChromium, EveryPageShowsItsMenuAndItsContent) {
    const struct {
        const char* name;
        const char* path;
        std::vector<const char*> dom;  // each must be in the page's DOM
        bool menu;                     // a page of the application's own, with its menu bar
    } pages[] = {
        // the figures come again while the page is open
        {"machine", "/", {"class=\"menu\"", "id=\"host\"", "id=\"load\"", "id=\"disks\"", "id=\"sampled\"",
                          "data-refreshed=\""}, true},
        {"files", "/event%3A%2F%2Fbrowse/etc", {"class=\"menu\"", "id=\"listing\"", "hostname"}, true},
        {"view", "/event%3A%2F%2Fview/etc/hostname", {"class=\"menu\"", "id=\"text\""}, true},
        {"machine-de", "/event%3A%2F%2Flang/de/index", {"class=\"menu\"", "Rechnername", "Dateisysteme"}, true},
        {"proxy", "/proxy.html", {"class=\"menu\"", "id=\"conf\"", "<iframe"}, true},
        {"serverconfig", "/cgi-bin/serverconfig/BASIC",
         {"action=\"/cgi-bin/serverconfig/BASIC\"", "name=\"UserID\"", "id=\"status\""}, false},
        {"proxyconfig", "/cgi-bin/proxyconfig/CACHE", {"action=\"/cgi-bin/proxyconfig/CACHE\"", "id=\"status\""}, false},
        {"helppages", "/cgi-bin/helppages/HLPBASIC", {"<h1>Help: Basic Settings</h1>", "Host name -"}, false},
        // Deutsch chosen on the configuration page: its frame's programs speak German from then on
        {"proxy-de", "/event%3A%2F%2Flang/de/proxy", {"class=\"menu\"", "id=\"conf\"", "<iframe"}, true},
        {"serverconfig-de", "/cgi-bin/serverconfig/BASIC",
         {"<h1>Grundeinstellungen</h1>", "name=\"UserID\"", "value=\"\xC3\x9C" "bernehmen\""}, false},
        {"helppages-de", "/cgi-bin/helppages/HLPBASIC", {"<h1>Hilfe: Grundeinstellungen</h1>"}, false},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        const std::string dom = Dom(page.name, page.path);
        for (const char* text : page.dom) EXPECT_NE(dom.find(text), std::string::npos) << text << "\n" << dom;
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

TEST_F(AdminInChromium, GermanFiguresWriteTheDecimalComma) {
    const std::regex german_size("<td class=\"n\">[0-9]+,[0-9] [KMGT]iB</td>");
    const std::regex english_size("<td class=\"n\">[0-9]+\\.[0-9] [KMGT]iB</td>");
    const std::string german = Dom("figures-de", "/event%3A%2F%2Flang/de/index");
    EXPECT_TRUE(std::regex_search(german, german_size)) << german;
    EXPECT_FALSE(std::regex_search(german, english_size));
    EXPECT_TRUE(std::regex_search(Dom("figures", "/"), english_size));
}

TEST_F(AdminInChromium, TheConfigurationPageShowsTheFormInItsFrame) {
    // in English, then in German (its own browser session chooses Deutsch)
    for (const char* path : {"/proxy.html", "/event%3A%2F%2Flang/de/proxy"}) {
        SCOPED_TRACE(path);
        const QImage image = Shot(path[1] == 'p' ? "proxy-frame" : "proxy-frame-de", path);
        ASSERT_FALSE(image.isNull());
        // the frame on the right holds the form's fieldset: white boxes on the
        // programs' grey-blue background, below the menu bar
        EXPECT_GT(ShareNear(image, 300, 150, 850, 400, QColor(0xf4, 0xf6, 0xf8)), 0.1);
        EXPECT_GT(ShareNear(image, 300, 150, 850, 400, QColor(0xff, 0xff, 0xff)), 0.2);
    }
}

}  // namespace
