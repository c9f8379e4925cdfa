// The filled pages in a real browser: headless Chromium takes screenshots of
// APPOFFLOAD, PACPROXY and CYBERPATROL (kept as artifacts in the build folder) and dumps
// their DOM, which must hold no element that a stored value tried to inject.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>

#include "browser_run.h"
#include "process/whole_file.h"
#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

class ProxyConfigBrowser : public ProxySite {
protected:
    rez_test::ChildResult Chromium(const std::vector<std::string> &arguments, const std::string &url) {
        return serverconfig_test::RunChromium(arguments, url, Scratch() + "/chromium");
    }

    void Screenshot(const std::string &name, const std::string &url) {
        const std::string path = std::string(PROXYCONFIG_ARTIFACTS) + "/" + name + ".png";
        std::remove(path.c_str());
        const rez_test::ChildResult run = Chromium({"--window-size=1000,1000", "--screenshot=" + path}, url);
        const std::string png = rez_test::ReadWholeFile(path);
        ASSERT_GT(png.size(), 24u) << name << run.err;
        EXPECT_EQ(png.compare(1, 3, "PNG"), 0);
        // a blank page of this size compresses to a few kilobytes
        EXPECT_GT(png.size(), 12000u) << name;
    }

    // A posted page served back as a file (Chromium takes no POST from its command line).
    std::string Posted(const std::string &path_info, const std::string &body, const std::string &name) {
        rez_test::WriteWholeFile(Scratch() + "/docs/" + name, Post(path_info, body).body);
        return "http://127.0.0.1:" + std::to_string(port()) + "/" + name;
    }
};

TEST_F(ProxyConfigBrowser, PagesAreDrawnAndInjectedMarkupStaysText) {
    const std::string pac_dir = Scratch() + "/pac";
    ::mkdir(pac_dir.c_str(), 0755);
    rez_test::WriteWholeFile(pac_dir + "/site.pac", "//PRI PROXY proxy.example 8080 END\n//SEC END\n//DIR yes END\n");
    WriteConf("Port 80\nPacFilePath " + pac_dir + "\n<ModuleBegin> ApplicationProxy\n\t\tApprouterRetryInterval 60\n"
              "\t\t<Application> {\n\t\tEarName /apps/<img id=\"injected\" src=x>.ear\n\t\tEnable yes\n\t\t}\n"
              "\t\t<Application> {\n\t\tEarName /apps/b.ear\n\t\tEnable no\n\t\t}\n<ModuleEnd>\n");
    Start("3");
    const rez_test::ChildResult dom = Chromium({"--dump-dom"}, Url("/APPOFFLOAD"));
    ASSERT_NE(dom.out.find("Application Offload"), std::string::npos) << dom.out << dom.err;
    EXPECT_EQ(dom.out.find("<img id=\"injected\""), std::string::npos) << dom.out;
    EXPECT_NE(dom.out.find("/apps/&lt;img"), std::string::npos) << dom.out;
    Screenshot("proxyconfig-appoffload", Url("/APPOFFLOAD"));

    const std::string pac = Posted("/PACFORM", "ACTION=3&EDITTARGET=site.pac", "pacproxy.html");
    const rez_test::ChildResult edit = Chromium({"--dump-dom"}, pac);
    EXPECT_NE(edit.out.find("<title>Proxy Auto-Configuration File</title>"), std::string::npos) << edit.out << edit.err;
    EXPECT_NE(edit.out.find("value=\"proxy.example\""), std::string::npos) << edit.out;
    Screenshot("proxyconfig-pacproxy", pac);

    WriteConf("FilterCyberPatrolList CyberYES\nFilterCyberPatrolRuleMask 0x801\nFilterActivePeriodOneFrom 8:30\n"
              "FilterAdditionalURL http://<b id=\"injected3\">a</b>/\n");
    const rez_test::ChildResult filter = Chromium({"--dump-dom"}, Url("/CYBERPATROL"));
    ASSERT_NE(filter.out.find("<title>Content Filter</title>"), std::string::npos) << filter.out << filter.err;
    EXPECT_EQ(filter.out.find("<b id=\"injected3\">"), std::string::npos);
    EXPECT_NE(filter.out.find("value=\"kids\" checked=\"\""), std::string::npos) << filter.out;
    Screenshot("proxyconfig-cyberpatrol", Url("/CYBERPATROL"));
}

}  // namespace
}  // namespace proxyconfig_test
