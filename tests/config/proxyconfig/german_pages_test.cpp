// proxyconfig in German: with the German catalogues and a German locale the
// feature pages and their status block are German; a page the German
// catalogue lacks keeps its English set.

#include <gtest/gtest.h>

#include "proxy_site.h"

namespace proxyconfig_test {
namespace {

class ProxyConfigGerman : public ProxySite {
protected:
    void SetUp() override {
        ProxySite::SetUp();
        AddGermanCatalogues();
    }

    rez_test::ChildResult Run(const std::string &page) {
        auto environment = Environment(page);
        environment["LC_ALL"] = "de_DE.UTF-8";
        return RunDirect(environment);
    }
};

TEST_F(ProxyConfigGerman, CacheRefreshIsGerman) {
    const rez_test::ChildResult run = Run("/CACHE");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_NE(run.out.find("<title>Cache-Auffrischung</title>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<tr><td>Cache automatisch auffrischen</td>"), std::string::npos);
    EXPECT_NE(run.out.find("<p>Nachricht: <span id='message'>Bereit</span></p>"), std::string::npos);
}

TEST_F(ProxyConfigGerman, AnUntranslatedPageStaysEnglish) {
    const rez_test::ChildResult run = Run("/HEADER");
    EXPECT_NE(run.out.find("<title>Headers Not Forwarded</title>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("<p>Nachricht: <span id='message'>Bereit</span></p>"), std::string::npos);
}

}  // namespace
}  // namespace proxyconfig_test
