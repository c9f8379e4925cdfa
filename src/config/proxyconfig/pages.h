#pragma once
// What the pages of proxyconfig share: the selection carried from a page's
// output handler to its display handler and the next page, the request's
// context, and the page handlers, one family per feature.

#include <optional>
#include <string>

#include "config/config_file.h"
#include "config/form_input.h"
#include "config/html_page.h"
#include "serverconfig/handlers.h"
#include "serverconfig/page_status.h"

namespace proxyconfig {

using serverconfig::PackageParams;
using serverconfig::PageStatus;

struct PageSelection {
    int action = 0;   // 1 add/insert before, 2 insert after/copy, 3 edit, 4 delete, 5 enable, 6 disable
    int position = 1; // before/after choice or edit flag
    int index = 0;    // entry number, from 1
    std::optional<std::string> name;
    std::optional<std::string> query;
};

struct ProxyRequest {
    PageStatus &status;
    PageSelection &selection;
    ConfigFile *config;
    const PackageParams &edition;
    std::string rule_file;
};

using OutputHandler = void (*)(FormArg *form, ProxyRequest &request);
using DisplayHandler = void (*)(const PageTemplate &page, ProxyRequest &request);

// Sets type and message and leaves the ok flag alone.
void SetMessage(PageStatus &status, const char *type, std::string message);
// Type "3", the message and ok 0.
void Fail(PageStatus &status, std::string message);
std::string PageMessage(int number, const char *english);

// The status block through "JHAPARMS" in place of the line's "%s".
int GenHeraldAppletParms(const char *line, const PageStatus &status);
int Zal_IntroDisplayHandler(PageStatus &status);

// A number field: leading digits, none read as 0.
int Number(const char *value);
// The text with every "+" turned into a blank, and back.
std::string PlusesToBlanks(std::string text);
std::string BlanksToPluses(std::string text);

#define PROXYCONFIG_PAGE(Name)                                  \
    void Name##OutputHandler(FormArg *form, ProxyRequest &request); \
    void Name##DisplayHandler(const PageTemplate &page, ProxyRequest &request);

// application offload
PROXYCONFIG_PAGE(AppOffload)
PROXYCONFIG_PAGE(AppOffloaddet)
int AppOffloadWorker(ProxyRequest &request);

// proxy auto-configuration files
PROXYCONFIG_PAGE(PACForm)
PROXYCONFIG_PAGE(PACProxy)

// socks.conf
PROXYCONFIG_PAGE(Socks)
PROXYCONFIG_PAGE(Direct)

// PICS filters
PROXYCONFIG_PAGE(PFMan)
PROXYCONFIG_PAGE(PFHead)
PROXYCONFIG_PAGE(PFACond)
PROXYCONFIG_PAGE(PFFail)
PROXYCONFIG_PAGE(PFPass)
PROXYCONFIG_PAGE(PFSInfo)
PROXYCONFIG_PAGE(PFUser)
void PFDefDisplayHandler(const PageTemplate &page, ProxyRequest &request);

// content filter
PROXYCONFIG_PAGE(CPATROL)

// other feature pages
PROXYCONFIG_PAGE(Advanced)
PROXYCONFIG_PAGE(Cache)
PROXYCONFIG_PAGE(Header)
PROXYCONFIG_PAGE(Jperform)
PROXYCONFIG_PAGE(Preload)
PROXYCONFIG_PAGE(RCA)
PROXYCONFIG_PAGE(SSL)
PROXYCONFIG_PAGE(Urlexp)

#undef PROXYCONFIG_PAGE

}  // namespace proxyconfig
