/*
 * Declares the handlers behind the configuration pages, mostly in pairs: an output handler
 * receives the posted form and the configuration chain, a display handler receives the page
 * template to print. They return nothing; the outcome travels in the shared PageStatus. A display
 * handler has no form parameter, so one that needs the posted fields takes them from the extras.
 */
#pragma once
// The page handlers of serverconfig, one family per settings area.

#include "config/block_rules.h"
#include "serverconfig/handlers.h"

namespace serverconfig {

// The expansion carries its own semicolons, so the uses have none. A name listed here needs both
// functions defined once they are called.
#define SERVERCONFIG_PAGE(Name)                                                                   \
    void Name##OutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras); \
    void Name##DisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config,   \
                              const PageExtras &extras);

// status and restart pages
void Cfg_IntroDisplayHandler(const PageStatus &status);
// Control must not come back from this call: returning from a noreturn function is undefined
// behaviour, and statements placed after the call are not reached.
[[noreturn]] void RestartOutputHandler(PageStatus &status, const char *rule_file, ConfigFile *config);

// server settings
SERVERCONFIG_PAGE(Basic)
SERVERCONFIG_PAGE(Performa)
SERVERCONFIG_PAGE(Timeout)
SERVERCONFIG_PAGE(Logfiles)
SERVERCONFIG_PAGE(Archive)
SERVERCONFIG_PAGE(Snmpmib)

// log filter, error, welcome and listing pages
SERVERCONFIG_PAGE(Accconf)
SERVERCONFIG_PAGE(Errcust)
SERVERCONFIG_PAGE(Initpage)
SERVERCONFIG_PAGE(Diricons)
SERVERCONFIG_PAGE(Listcnts)

// type, method and mapping rule pages
SERVERCONFIG_PAGE(Addencod)
SERVERCONFIG_PAGE(Addtype)
SERVERCONFIG_PAGE(Methenab)
SERVERCONFIG_PAGE(Usermeth)
SERVERCONFIG_PAGE(Mpfrule)

// proxy caching, expiry, mapping, chaining and service pages
SERVERCONFIG_PAGE(Proxbeha)
SERVERCONFIG_PAGE(Proxcach)
SERVERCONFIG_PAGE(Proxgc)
SERVERCONFIG_PAGE(Lmf)
SERVERCONFIG_PAGE(Proxtime)
SERVERCONFIG_PAGE(Proxexp)
SERVERCONFIG_PAGE(Proxmap)
SERVERCONFIG_PAGE(Proxprox)
SERVERCONFIG_PAGE(Proxserv)

// document protection
SERVERCONFIG_PAGE(Docautos)
SERVERCONFIG_PAGE(Protect)
void PassproInsertHandler(const char *line, const ProtectRule *rule);
// A flag of 1 puts the client authentication checkbox into slot 12; another value leaves a blank
// there.
void SslproInsertHandler(const char *line, const ProtectRule *rule, int flag);

// administration users
void AdduserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras);
void ChkuserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras);
void ChpasswdOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras);
void DeluserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras);
// The macro would declare a display handler for each of the four names above; this family has a
// single one.
void UserDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras);

// plug-in steps
SERVERCONFIG_PAGE(Apimap)
void ApireqDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *config, const PageExtras &extras);

#undef SERVERCONFIG_PAGE

}  // namespace serverconfig
