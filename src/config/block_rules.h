/*
 * Declares C records for configuration entries that span several lines, and the calls that get,
 * put, replace and delete those entries in an open ConfigFile chain. The records keep their values
 * as texts, apart from three int members of AppOffloadRuleset, while the chain keeps the actual
 * lines. Assigning to a record member therefore changes no line by itself; put and replace calls
 * take the filled record by const pointer. The chain comes from HTTPDConfigOpen and ends with
 * HTTPDConfigClose, which writes the lines back first when its write argument is non-zero.
 */
#pragma once
/* Entries that span several lines: protection rules ("Protect", "Protection")
 * and the "Member" blocks of a remote cache access array; PICS filter blocks
 * ("DefinePicsRule") in the main file; and the "ApplicationProxy" module with
 * its "<Application>" blocks in the main file. */

#include "config/config_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each value is a plain C pointer with no length beside it, so a text ends at its first NUL. The
   member order fixes the offsets for C and C++ users alike: with 8-byte pointers request_template
   lies at 8 and setup_name at 16. A member added in the middle shifts the later ones, and all
   users must then be compiled again. */
typedef struct ProtectRule {
    char *directive;
    char *request_template;
    char *setup_name;
    char *UserID;
    char *address;
    char *GroupID;
    char *ServerID;
    char *AuthType;
    char *GetMask;
    char *PutMask;
    char *PostMask;
    char *Mask;
    char *ACLOverride;
    char *PasswdFile;
    char *GroupFile;
    char *DeleteMask;
    char *SSL_ClientAuth;
    char *CommonName;
    char *IssuerCommonName;
    char *Country;
    char *IssuerCountry;
    char *Locality;
    char *IssuerLocality;
    char *StateOrProvince;
    char *IssuerStateOrProvince;
    char *Organization;
    char *IssuerOrganization;
    char *OrgUnit;
    char *IssuerOrgUnit;
} ProtectRule;

/* Port and time-out are texts here too, so the type itself enforces no number or range. */
typedef struct RCAMemberRule {
    char *name;
    char *RCAAddr;
    char *RCAPort;
    char *Timeout;
    char *BindSpecific;
    char *ReuseAddr;
} RCAMemberRule;

ProtectRule *HTTPDGetProtectRule(ConfigFile *config, const char *name);
void HTTPDFreeProtectRule(ProtectRule *rule);
int HTTPDPutProtectRule(ConfigFile *config, const ProtectRule *rule, const char *anchor, int mode);
/* A ConfigLine has no link to its file, while InsertBefore and LinesAddTop need the file to keep
   first_line right, so a line pointer alone is not enough to insert at a file's top. */
ConfigLine *HTTPDDeleteProtectRule(ConfigFile *config, const char *name, ConfigFile **file);
int HTTPDPutMemberRule(ConfigFile *config, const RCAMemberRule *rule, const char *anchor, int mode);
ConfigLine *HTTPDDeleteMemberRule(ConfigFile *config, const char *name);

typedef struct PicsFilterRule {
    char *name;
    char *description;
    char *active_days;
    char *start_time;
    char *end_time;
} PicsFilterRule;

PicsFilterRule *HTTPDGetPicsFilterRule(ConfigFile *config, const char *name);
void HTTPDFreePicsFilterRule(PicsFilterRule *rule);
int HTTPDPutPicsFilterRule(ConfigFile *config, const PicsFilterRule *rule, const char *anchor, int mode);
int HTTPDCopyPicsFilterRule(ConfigFile *config, const char *source, const char *anchor, const char *new_name,
                            int mode);
int HTTPDReplacePicsFilterRule(ConfigFile *config, const PicsFilterRule *rule, const char *name);
void HTTPDDeletePicsFilterRule(ConfigFile *config, const char *name);
/* values[0] holds the capacity as a number text; values from element 1,
 * ended by null. Values stored by the get function are new texts (free()). */
int HTTPDGetPicsFilterSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name);
int HTTPDPutPicsFilterSubdirective(ConfigFile *config, const char *subdirective, char **values, const char *name);
int HTTPDPutFilterSubdirective(ConfigFile *config, const char *name, const char *filter);
int HTTPDDeleteFilterSubdirective(ConfigFile *config, const char *name);

typedef struct AppOffloadRuleset {
    char *EarName;
    int preloaded;
    int cds_managed;
    int enabled;
    /* The arrays carry no count: valid indexes are 0 to 2 here and 0 to 3 in NonQuendilableURI. */
    char *ContextRoot[3];
    char *NonQuendilableURI[4];
    char *HTTPFailoverStatusCodes;
} AppOffloadRuleset;

ConfigLine *HTTPDGetTopAppOffloadModule(ConfigFile *config, int *malformed);
int HTTPDDoesAppOffloadModuleExist(ConfigFile *config);
int HTTPDAddAppOffloadModule(ConfigFile *config);
ConfigLine *HTTPDGetNextAppOffloadBlock(ConfigFile *config, ConfigLine *previous, int *malformed);
int HTTPDGetNumAppOffloadEntries(ConfigFile *config);
AppOffloadRuleset *HTTPDGetAppOffloadRuleset(ConfigFile *config, int n, int *malformed);
void HTTPDFreeAppOffloadRuleset(AppOffloadRuleset *ruleset);
int HTTPDDeleteAppOffloadRuleset(ConfigFile *config, int n);
int HTTPDReplaceAppOffloadRuleset(ConfigFile *config, int n, const AppOffloadRuleset *ruleset);
int HTTPDAddAppOffloadRuleset(ConfigFile *config, int n, int before);
int HTTPDGetAppServerAdminPort(ConfigFile *config, int *port);
int HTTPDGetAppServerQOBPort(ConfigFile *config, int *port);
int HTTPDGetAppServerRetryInterval(ConfigFile *config, int *interval);
int HTTPDSetAppServerAdminPort(ConfigFile *config, int port);
int HTTPDSetAppServerQOBPort(ConfigFile *config, int port);
int HTTPDSetAppServerRetryInterval(ConfigFile *config, int interval);

#ifdef __cplusplus
}
#endif
