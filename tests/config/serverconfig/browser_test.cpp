// The filled pages in a real browser: headless Chromium takes screenshots of
// BASIC, ACCCONF, PROTECT, ADDTYPE and MPFRULE (kept as artifacts in the build folder) and
// dumps the DOM, which must hold no element that a configuration value
// tried to inject.

#include <gtest/gtest.h>

#include <cstdint>

#include "cgi_site.h"
#include "browser_run.h"
#include "process/whole_file.h"

namespace serverconfig_test {
namespace {

struct PngSize {
    uint32_t width = 0, height = 0;
};

PngSize SizeOf(const std::string &png) {
    PngSize size;
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return size;
    const auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    size.width = be32(16);
    size.height = be32(20);
    return size;
}

class Browser : public CgiSite {
protected:
    rez_test::ChildResult Chromium(const std::vector<std::string> &arguments, const std::string &url) {
        return serverconfig_test::RunChromium(arguments, url, Scratch() + "/chromium");
    }

    // Takes the screenshot into the build folder and checks its size and that it is not blank.
    void Screenshot(const std::string &name, const std::string &url) {
        const std::string path = std::string(SERVERCONFIG_ARTIFACTS) + "/" + name + ".png";
        std::remove(path.c_str());
        const rez_test::ChildResult run = Chromium({"--window-size=1000,1200", "--screenshot=" + path}, url);
        const std::string png = rez_test::ReadWholeFile(path);
        const PngSize size = SizeOf(png);
        EXPECT_EQ(size.width, 1000u) << name << run.err;
        EXPECT_EQ(size.height, 1200u) << name;
        // a blank page of this size compresses to a few kilobytes
        EXPECT_GT(png.size(), 12000u) << name;
    }

    // The page a post showed, served back as a file: Chromium takes no POST from its
    // command line, and a page that posts itself depends on the browser's timing.
    std::string Posted(const std::string &path_info, const std::string &body, const std::string &name) {
        rez_test::WriteWholeFile(Scratch() + "/docs/" + name, Post(path_info, body).body);
        return "http://127.0.0.1:" + std::to_string(port()) + "/" + name;
    }
};

TEST_F(Browser, PagesAreDrawnAndInjectedMarkupStaysText) {
    WriteConf("Port 80\nPort 8080\nHostName <b id=\"injected\">www</b>\nAccessLogExcludeUrl /a/*\n"
              "AccessLogExcludeUrl <img id=\"injected2\" src=x>\nNoLog 10.0.0.1\nAccessLogExcludeMethod POST\n"
              "Protect /secret/* Admins\n");
    Start();
    const rez_test::ChildResult dom = Chromium({"--dump-dom"}, Url("/BASIC"));
    ASSERT_NE(dom.out.find("Basic Settings"), std::string::npos) << dom.out << dom.err;
    EXPECT_EQ(dom.out.find("<b id=\"injected\">"), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("name=\"HostName\" value=\"&lt;b\""), std::string::npos) << dom.out;
    const rez_test::ChildResult list = Chromium({"--dump-dom"}, Url("/ACCCONF"));
    EXPECT_EQ(list.out.find("<img id=\"injected2\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("&lt;img id=\"injected2\" src=x&gt;"), std::string::npos) << list.out;

    Screenshot("serverconfig-basic", Url("/BASIC"));
    Screenshot("serverconfig-accconf", Url("/ACCCONF"));
    const std::string protect =
        Posted("/DOCAUTOS", "ACTION=2&LIST=1&PROTECTA=%2Fnew%2F*&ACTIONA=1&ACTIONB=1&ACTIONC=1", "protect.html");
    const rez_test::ChildResult rule = Chromium({"--dump-dom"}, protect);
    EXPECT_NE(rule.out.find("<title>Protection Setup</title>"), std::string::npos) << rule.out << rule.err;
    Screenshot("serverconfig-protect", protect);

    // the cells that the catalogue's words fill
    WriteConf("AddType .webp image/webp binary 1.0\nAddType .txt text/plain 8bit 0.5\nAddType .bin binary\n");
    Screenshot("serverconfig-addtype", Url("/ADDTYPE"));
    WriteConf("Map /a/* /b/*\nPass /b/* /docs/*\nFail /secret/*\nProxy /p/* http://origin/*\n");
    Screenshot("serverconfig-mpfrule", Url("/MPFRULE"));
}

}  // namespace
}  // namespace serverconfig_test
