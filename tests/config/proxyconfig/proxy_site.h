#pragma once
// proxyconfig on the configuration programs' test site.

#include <map>
#include <string>

#include "cgi_site.h"

namespace proxyconfig_test {

using serverconfig_test::Reply;
using serverconfig_test::StatusItem;

class ProxySite : public serverconfig_test::CgiSite {
protected:
    ProxySite() : CgiSite("proxyconfig", PROXYCONFIG_BINARY) {}

    // The environment of a GET of the page, for runs without the web server.
    std::map<std::string, std::string> Environment(const std::string &path_info = "/ADVANCED") const {
        return {{"PACKAGE_TYPE", "0"}, {"SERVER_ROOT", ServerRoot()}, {"REQUEST_METHOD", "GET"},
                {"PATH_INFO", path_info}, {"RULE_FILE", ConfPath()}};
    }
};

}  // namespace proxyconfig_test
