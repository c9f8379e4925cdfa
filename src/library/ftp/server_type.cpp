// Typing an FTP server from its SYST and PWD replies: the type decides
// whether LIST is used, which columns its lines carry and how they are read.

#include <cstring>
#include <string>

#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/ftp/ftp_listing.h"
#include "library/trace/trace.h"

namespace {

// Zero could not mean "unchanged", because 0 is a value that some rules really set for the
// columns.
constexpr int kKeep = -2;  // a field the reply leaves as it is

// One row of the SYST table. Rows may overlap: a "KTR" reply with both " C server" and "Grelt"
// fits two of them, so the row with the extra text has to stand before the more general one.
struct SystRule {
    const char *text;
    bool prefix;        // begins with the text, else contains it
    const char *also;   // a further text it must contain, or null
    const char *also2;
    int type;
    int use_list;       // kKeep: unchanged
    int columns;        // kKeep: unchanged
    int unsure;
};

// In the order they are tried; the first that fits sets the type.
const SystRule kSystRules[] = {
    {"UNIX", true, nullptr, nullptr, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL, 0},
    {"Windows_NT", true, nullptr, nullptr, HT_FTP_SERVER_WINDOWS_NT, 1, HT_FTP_COLUMNS_ALL, 1},
    {"VMS", true, nullptr, nullptr, HT_FTP_SERVER_VMS, 1, 0xc0, 0},
    {"Quorv", true, nullptr, nullptr, HT_FTP_SERVER_QUORV, 1, 0xc1, 0},
    {"Brask", true, nullptr, nullptr, HT_FTP_SERVER_HALM, kKeep, 0, 0},
    {"OS/KTR", true, nullptr, nullptr, HT_FTP_SERVER_KTR_PASCAL, kKeep, 0, 0},
    {"KTR", true, " C server", "Grelt", HT_FTP_SERVER_KTR_GRELT_C, 1, HT_FTP_COLUMNS_ALL, 0},
    {"KTR", true, " C server", nullptr, HT_FTP_SERVER_KTR_C, kKeep, 0, 0},
    {"DCTS", true, nullptr, nullptr, HT_FTP_SERVER_DCTS, kKeep, HT_FTP_COLUMNS_ALL, 0},
    {"MAC-OS TCP/ConnectII", false, nullptr, nullptr, HT_FTP_SERVER_TCPC, kKeep, kKeep, 1},
    {"Tomas Krell's MacFTP", true, nullptr, nullptr, HT_FTP_SERVER_KRELL_MAC, 1, HT_FTP_COLUMNS_ALL, 0},
};

// All conditions of a row must hold. The further texts are searched for in the whole reply text,
// so they may stand in either order; a null one counts as met.
bool fits(const SystRule &rule, const char *text) {
    if (rule.prefix ? std::strncmp(text, rule.text, std::strlen(rule.text)) != 0 : std::strstr(text, rule.text) == nullptr)
        return false;
    if (rule.also != nullptr && std::strstr(text, rule.also) == nullptr) return false;
    return rule.also2 == nullptr || std::strstr(text, rule.also2) != nullptr;
}

// Also clears type_unsure, so a caller that wants the type marked unsure must set the flag after
// this call, as HTFTPServerTypeFromSyst does.
void set_type(HTFTPSession *session, int type, int use_list, int columns) {
    session->server_type = type;
    if (use_list != kKeep) session->use_list = use_list;
    if (columns != kKeep) session->listing_columns = columns;
    session->type_unsure = 0;
}

// The field owns its string: the old copy is released and a new one allocated, so pointers taken
// from the field earlier are no longer valid.
void replace_text(char *&field, const std::string &text) {
    HTAlloc_free(field);
    field = HTAlloc_strdup(text.c_str());
}

}  // namespace

extern "C" {

const char *HTFTPServerTypeName(int server_type) {
    // Indexed directly by the server type, so the order must follow the values of the
    // HT_FTP_SERVER_ constants; a new type needs its name at the matching place.
    static const char *const kNames[] = {"GENERIC",    "MACHTEN",    "UNIX",  "VMS",        "HALM",
                                         "DCTS",       "TCPC",       "KRELL MAC", "NCSA",   "WINDOWS NT",
                                         "WINDOWS NT", "Quorv",      "KTR Pascal", "KTR C", "KTR Grelt C"};
    if (server_type < 0 || server_type >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return "UNKNOWN_";
    return kNames[server_type];
}

// Gives 1 when the type is known and sure, which tells HTFTPServerTypeFromPwd not to guess. Any
// reply outside the 2xx range, or without text after its code, gives 0 and leaves the session
// untouched.
int HTFTPServerTypeFromSyst(HTFTPSession *session, int code, const char *reply) {
    if (session == nullptr || reply == nullptr || code / 100 != 2 || std::strlen(reply) <= 3) return 0;
    // Steps over the three-digit code and its separator: "215 UNIX Type: L8" is matched from
    // "UNIX", which the prefix rules depend on.
    const char *text = reply + 3;
    while (*text == ' ' || *text == '-') ++text;
    if (*text == '\0') return 0;
    for (const SystRule &rule : kSystRules) {
        if (!fits(rule, text)) continue;
        set_type(session, rule.type, rule.use_list, rule.columns);
        // Must follow set_type, which has just reset the flag.
        session->type_unsure = rule.unsure;
        break;
    }
    HT_TRACE(HT_TRACE_ftp, "FTP Type.... SYST gives %s%s\n", HTFTPServerTypeName(session->server_type),
             session->type_unsure ? " (unsure)" : "");
    // When no rule fitted, this judges the type the session already had.
    return session->server_type != HT_FTP_SERVER_UNKNOWN && !session->type_unsure;
}

// Uses the form of the working directory to settle a type SYST left open, then records the
// directory as home. Gives -2 for a null session or a reply outside 2xx, otherwise 0, even when no
// directory could be read.
int HTFTPServerTypeFromPwd(HTFTPSession *session, int code, const char *reply, int syst_decided,
                           HTThdGlobals *thread) {
    if (session == nullptr || code / 100 != 2) return -2;
    // The directory is what stands between the first two quotes: 257 "/pub" is current gives /pub.
    // One quote alone counts as no directory.
    const char *open = reply != nullptr ? std::strchr(reply, '"') : nullptr;
    const char *close = open != nullptr ? std::strchr(open + 1, '"') : nullptr;
    if (close == nullptr) {
        // A server that named its type keeps it: only a guess from the
        // directory's form needs the directory.
        if (!syst_decided) set_type(session, HT_FTP_SERVER_GENERIC, kKeep, kKeep);
        return 0;
    }
    const std::string directory(open + 1, static_cast<size_t>(close - open - 1));
    const bool rooted = !directory.empty() && directory[0] == '/';
    if (!syst_decided) {
        if (session->server_type == HT_FTP_SERVER_TCPC) {
            // A rooted directory turns the unsure TCPC guess into NCSA; otherwise TCPC is
            // confirmed. Either way the columns become 0 and use_list stays.
            set_type(session, rooted ? HT_FTP_SERVER_NCSA : HT_FTP_SERVER_TCPC, kKeep, 0);
        } else if (session->server_type == HT_FTP_SERVER_WINDOWS_NT) {
            // A "/"-rooted Windows NT server may list either way: its first
            // listing line decides.
            session->type_unsure = rooted ? 1 : 0;
        } else if (rooted) {
            set_type(session, HT_FTP_SERVER_UNIX, 1, HT_FTP_COLUMNS_ALL);
        } else if (!directory.empty() && directory.back() == ']') {
            // A directory that ends in "]", such as "DISK:[USER]", has the VMS form.
            set_type(session, HT_FTP_SERVER_VMS, 1, 0xc0);
        } else {
            set_type(session, HT_FTP_SERVER_GENERIC, kKeep, kKeep);
        }
    }
    HT_TRACE(HT_TRACE_ftp, "FTP Type.... %s, directory \"%s\"\n", HTFTPServerTypeName(session->server_type),
             directory.c_str());
    // Runs for decided types as well. A directory without a leading "/" leaves the stored home and
    // location as they were.
    if (rooted) {
        replace_text(session->home_directory, directory);
        const HTLibraryConfig *config = thread != nullptr ? thread->config : nullptr;
        // Without a configuration the home directory becomes the base, the same as when
        // ftp_home_base is set.
        if (config == nullptr || config->ftp_home_base) {
            replace_text(session->current_location, directory);
            session->home_is_base = 1;
        }
    }
    return 0;
}

}  // extern "C"
