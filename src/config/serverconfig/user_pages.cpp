// The administration users: add, check, change the password of and delete a
// user through the proxy's user tool, and keep the group files.

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "config/message_text.h"
#include "config/rule_table.h"
#include "serverconfig/group_file.h"
#include "serverconfig/outside_program.h"
#include "serverconfig/pages.h"

namespace serverconfig {

namespace {

using ::config::FillMessage;
using ::config::HtmlEscape;

// Carries out the user administration pages. Each output handler gets its form through
// ReadNamedUser, which reads and checks the fields. The handler then tests for missing values and
// runs the outside user tool, whose exit status decides what the page says. Password files are
// changed only through that tool, while group files go through CfgAddUserToGroup and
// CfgDelUserFromGroup after the tool has succeeded. Results travel back in the shared PageStatus,
// written by Fail and Succeed, and UserDisplayHandler fills the empty form with default paths.
constexpr const char *kUserTool = "/usr/sbin/vostrel";
// These two are compared with the page id in UserDisplayHandler: their templates have a slot for
// the group file, which moves the status block from slot 1 to slot 2.
constexpr int kAddUserPage = 4;
constexpr int kDeleteUserPage = 13;

// What one posted form held. An empty string stands both for a field that was not posted and for
// one posted empty, and each handler decides whether that is an error. When ReadUserForm returns
// it, the names have passed SafeName and any file path that is not empty has passed AllowedFile.
struct UserForm {
    std::string user, password, new_password, verification, password_file, group_file, group, description;
    bool password_file_posted = false, group_file_posted = false;
};

// Takes off one pair of surrounding quotes. The size test keeps a lone quote as it is, because
// there the first and last character are the same one.
std::string Unquoted(const std::string &value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

// The field's own message inside message 13, as a failed check gives it.
std::string FieldMessage(const char *field) {
    // A field unknown to varList gives a negative index, which must not be used as a subscript, so
    // the general message 153 is taken instead.
    const int index = GetVarIndex(field);
    const int number = index < 0 ? 153 : varList[index].message;
    return FillMessage(::config::ConfigMessage(2, 13, "%s"),
                       {std::string(::config::ConfigMessage(1, number, "The value entered is not valid"))});
}

// Names end up inside the group file's own syntax and the tool's arguments.
bool SafeName(const std::string &name) {
    // The loop runs over unsigned char so that bytes from 0x80 up do not turn negative and fall
    // under the 0x20 test. An empty name passes; ReadNamedUser catches a missing user name.
    for (unsigned char c : name)
        if (c == ':' || c == ',' || c == ' ' || c == '\t' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// The path as the kernel would reach it. A file still to be made may lie in
// folders still to be made too: the part that exists is resolved, and what
// follows it must be plain names that do not exist yet (no link), so nothing
// of it can lead out again.
std::optional<std::string> Resolved(const std::string &path) {
    if (path.empty()) return std::nullopt;
    char buffer[PATH_MAX];
    std::string existing = path;
    std::vector<std::string> missing;  // the names after the existing part, last first
    // Each round moves the last name from the existing part to the missing list until realpath
    // succeeds. With only /srv present, /srv/a/b leaves existing as /srv and missing as b, a.
    while (::realpath(existing.c_str(), buffer) == nullptr) {
        // Only ENOENT means that a part is still to be made. After another error, such as a folder
        // that may not be searched, nothing is known about the path, so it is refused.
        if (errno != ENOENT) return std::nullopt;
        // a link that leads nowhere would be made where it points
        struct stat link {};
        // lstat looks at the name itself and does not follow a link, so success here after ENOENT
        // from realpath means the name exists as a link with a missing target.
        if (::lstat(existing.c_str(), &link) == 0) return std::nullopt;
        while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
        const size_t slash = existing.rfind('/');
        const std::string name = slash == std::string::npos ? existing : existing.substr(slash + 1);
        // A ".." behind a missing folder cannot be resolved by the kernel yet and would climb out
        // again once the folder was made, so the missing names must not contain one.
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        missing.push_back(name);
        // A bare name is looked up in the current folder. A slash at position 0 needs "/" spelled
        // out, since the substring before it would be empty.
        existing = slash == std::string::npos ? "." : (slash == 0 ? "/" : existing.substr(0, slash));
    }
    std::string resolved = buffer;
    // The names were collected last first, so they are appended in reverse. After a resolved "/"
    // no further slash is added, which avoids a result such as "//a".
    for (auto name = missing.rbegin(); name != missing.rend(); ++name)
        resolved += (resolved == "/" ? "" : "/") + *name;
    return resolved;
}

// A file of the users may lie under SERVER_ROOT, or be one that the
// configuration names with the directive.
bool AllowedFile(const std::string &path, const std::string &server_root, ConfigFile *config, const char *directive) {
    for (ConfigFile *file = config; file != nullptr; file = file->next_file)
        for (ConfigLine *line = file->first_line; line != nullptr; line = line->next) {
            if (strcasecmp(GetField(line->text, 1), directive) != 0) continue;
            // The configured value is compared as plain text, before any path is resolved. A named
            // file may therefore lie outside SERVER_ROOT, but another spelling of the same path
            // has to pass the root test below.
            if (Unquoted(GetField(line->text, 2)) == path) return true;
        }
    // Both sides are resolved, so links and ".." parts in either of them cannot upset the prefix
    // comparison.
    const std::optional<std::string> resolved = Resolved(path);
    const std::optional<std::string> root = Resolved(server_root);
    if (!resolved || !root || root->empty()) return false;
    // The closing slash keeps the match on whole folder names: with the root /srv/www, the path
    // /srv/www2/x does not begin with "/srv/www/". The root folder itself does not match either.
    const std::string prefix = *root == "/" ? "/" : *root + "/";
    return resolved->compare(0, prefix.size(), prefix) == 0;
}

// Walks the form; the field checks of these pages come on top of varList's.
std::optional<UserForm> ReadUserForm(FormArg *form, PageStatus &status, ConfigFile *config,
                                     const PageExtras &extras) {
    // Clears what an earlier request step left behind; the "Ready" report stands until a check or
    // an action replaces it.
    status.field_error.reset();
    status.ok = 1;
    Report(status, "0", PageMessage(11, "Ready"));
    UserForm fields;
    // Holds the first field that failed its check. Later fields are then skipped, so the page
    // names the first refused field in form order.
    const char *refused = nullptr;
    const bool walked = WalkFields(form, status, [&](const PostedField &field) {
        if (refused != nullptr) return;
        switch (field.id) {
            // Both field ids fill the same member, and the one that was posted decides which name
            // the error message is built from.
            case FIELD_USERNAME:
            case FIELD_USERNAMEOE:
                fields.user = field.value;
                if (!SafeName(fields.user)) refused = field.id == FIELD_USERNAME ? "USERNAME" : "USERNAMEOE";
                break;
            case FIELD_CURPASS: fields.password = field.value; break;
            case FIELD_NEWPASS: fields.new_password = field.value; break;
            case FIELD_VERPASS: fields.verification = field.value; break;
            case FIELD_PASSWDFILE:
                // The quotes come off before the check, so the path that is checked is exactly the
                // path handed on to the tool.
                fields.password_file = Unquoted(field.value);
                fields.password_file_posted = true;
                // An empty path is let through here, because the handlers treat it differently:
                // some report it as missing, and deleting a user falls back to the default
                // password file.
                if (!fields.password_file.empty() &&
                    !AllowedFile(fields.password_file, extras.server_root, config, "PasswdFile"))
                    refused = "PASSWDFILE";
                break;
            case FIELD_GROUPFILE:
                fields.group_file = Unquoted(field.value);
                fields.group_file_posted = true;
                if (!fields.group_file.empty() && !AllowedFile(fields.group_file, extras.server_root, config, "GroupFile"))
                    refused = "GROUPFILE";
                break;
            case FIELD_GROUP:
                fields.group = field.value;
                if (!SafeName(fields.group)) refused = "GROUP";
                break;
            case FIELD_DESC: fields.description = field.value; break;
            default: break;
        }
    });
    if (!walked) return std::nullopt;
    if (refused != nullptr) {
        // The same text goes into field_error and into the status report.
        status.field_error = FieldMessage(refused);
        Report(status, "3", *status.field_error);
        return std::nullopt;
    }
    return fields;
}

// The page shows only the status the tool gave; why the tool could not run
// at all goes to the web server's error log.
int RunUserTool(const std::vector<std::string> &arguments) {
    // The program path becomes argv[0] and each argument stays a separate string, so a space in a
    // path or description does not split it. A password check makes five strings in all.
    std::vector<std::string> argv = {kUserTool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramRun run = RunProgram(argv, Wait::ForExit);
    if (run.started) return run.exit_status;
    std::fprintf(stderr, "serverconfig: cannot start the user tool \"%s\": %s\n", kUserTool,
                 std::strerror(run.start_error));
    // The value -1 is neither 0 nor the 4 that adding a user looks for, so the handlers treat a
    // tool that did not start as an ordinary failure.
    return -1;
}

// The posted values are echoed into the page, so they are escaped first.
void Tell(PageStatus &status, const char *code, int number, const char *english,
          const std::vector<std::string> &values) {
    // The values fill the placeholders of the message in order, so a list of user and file suits
    // "User %s already exists in password file %s".
    std::vector<::config::MessageArgument> arguments;
    for (const std::string &value : values) arguments.emplace_back(HtmlEscape(value));
    Report(status, code, FillMessage(PageMessage(number, english).c_str(), arguments));
}

// Returns void like the handlers, which lets them report and leave in one return statement.
void Fail(PageStatus &status, int number, const char *english, const std::vector<std::string> &values = {}) {
    Tell(status, "3", number, english, values);
}

void Succeed(PageStatus &status, int number, const char *english, const std::vector<std::string> &values) {
    Tell(status, "1", number, english, values);
}

// Every user page acts on a named user: the form is read, the page counts as
// not done until the action succeeds, and a missing name ends it here.
std::optional<UserForm> ReadNamedUser(FormArg *form, PageStatus &status, ConfigFile *config,
                                      const PageExtras &extras) {
    std::optional<UserForm> fields = ReadUserForm(form, status, config, extras);
    // This must come after ReadUserForm, which sets ok to 1 at its start.
    status.ok = 0;
    if (!fields) return std::nullopt;
    if (fields->user.empty()) {
        Fail(status, 34, "User name was not entered");
        return std::nullopt;
    }
    return fields;
}

// Adds a slash only when the root does not end in one: /srv and /srv/ both give
// /srv/protect/webadmin.passwd. Without a root the result is a single space.
std::string DefaultFile(const std::string &server_root, const char *name) {
    if (server_root.empty()) return " ";
    const char last = server_root.back();
    return server_root + (last == '/' || last == '\\' ? "" : "/") + name;
}

}  // namespace

// Slot 0 gets the password file. On the add and delete pages slot 1 gets the group file and slot 2
// the status; on the other pages slot 1 is already the status. Remaining slots are filled with an
// empty string. The paths are escaped because they land in HTML.
void UserDisplayHandler(const PageTemplate &page, PageStatus &status, ConfigFile *, const PageExtras &extras) {
    const bool with_group = extras.page_id == kAddUserPage || extras.page_id == kDeleteUserPage;
    const std::string password_file = HtmlEscape(DefaultFile(extras.server_root, "protect/webadmin.passwd"));
    const std::string group_file = HtmlEscape(DefaultFile(extras.server_root, "protect/webadmin.group"));
    FillTemplate(page, [&](int slot, const char *line) {
        if (slot == 0) GenHtmlLine(line, password_file.c_str());
        else if (slot == 1 && with_group) GenHtmlLine(line, group_file.c_str());
        else if ((slot == 1 && !with_group) || (slot == 2 && with_group)) GenHeraldAppletParms(line, status);
        else GenHtmlLine(line, "");
    });
}

// The input tests run before anything is changed, and the first one that fails gives the message.
// After them the order is fixed: make the password file if needed, add the user to it, then update
// the group file.
void AdduserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    const std::optional<UserForm> fields = ReadNamedUser(form, status, config, extras);
    if (!fields) return;
    const UserForm &f = *fields;
    if (f.password.empty()) return Fail(status, 22, "Password was not entered");
    if (f.verification.empty()) return Fail(status, 20, "Verification password was not entered");
    if (f.password_file.empty()) return Fail(status, 32, "No password file specified");
    if (f.group_file.empty()) return Fail(status, 33, "No group file specified");
    if (f.password != f.verification) return Fail(status, 19, "Password and Verification did NOT match");
    struct stat info {};
    // The create command runs only when stat fails, so an existing password file keeps its users.
    if (::stat(f.password_file.c_str(), &info) != 0) {
        const int created = RunUserTool({"Q-create", f.password_file});
        if (created != 0) {
            Report(status, "3",
                   FillMessage(PageMessage(31, "Create password file failed (RC %d)").c_str(), {static_cast<long long>(created)}));
            return;
        }
    }
    const std::string description = f.description.empty() ? "webuser" : f.description;
    const int added = RunUserTool({"Q-adduser", f.password_file, f.user, f.password, description});
    // Status 4 gets its own message and has to be tested before the general test for a status
    // other than 0.
    if (added == 4) return Fail(status, 25, "User %s already exists in password file %s", {f.user, f.password_file});
    if (added != 0) return Fail(status, 29, "User %s could NOT be added. (adduser failed)", {f.user});
    // The user is in the password file by now, so message 28 concerns the group file alone.
    switch (CfgAddUserToGroup(f.user, f.group, f.group_file)) {
        case 0: return Succeed(status, 23, "New user %s has been successfully added", {f.user});
        case 1: return Fail(status, 28, "Error updating group file %s", {f.group_file});
        default: return Fail(status, 1, "Out of memory");
    }
}

void ChkuserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    const std::optional<UserForm> fields = ReadNamedUser(form, status, config, extras);
    if (!fields) return;
    const UserForm &f = *fields;
    if (f.password.empty()) return Fail(status, 22, "Password was not entered");
    if (f.password_file.empty()) return Fail(status, 32, "No password file specified");
    // Every status other than 0 ends in message 35, including the -1 for a tool that could not be
    // started.
    if (RunUserTool({"Q-check", f.password_file, f.user, f.password}) == 0)
        return Succeed(status, 24, "User %s exists in password file", {f.user});
    Fail(status, 35, "User/password %s does not exist in password file %s", {f.user, f.password_file});
}

void ChpasswdOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    const std::optional<UserForm> fields = ReadNamedUser(form, status, config, extras);
    if (!fields) return;
    const UserForm &f = *fields;
    if (f.new_password.empty()) return Fail(status, 22, "Password was not entered");
    if (f.verification.empty()) return Fail(status, 20, "Verification password was not entered");
    if (f.password_file.empty()) return Fail(status, 32, "No password file specified");
    // Compared only after both entries are known to be filled in, so a forgotten field gets its
    // own message and not the mismatch one.
    if (f.new_password != f.verification) return Fail(status, 19, "Password and verification password did not match");
    if (RunUserTool({"Q-passwd", f.password_file, f.user, f.new_password}) == 0)
        return Succeed(status, 26, "Password for user %s has been successfully changed in password file %s",
                       {f.user, f.password_file});
    Fail(status, 18, "Unable to change password for user %s", {f.user});
}

// Removes the user from the password file first and touches the group file only when the tool has
// returned 0.
void DeluserOutputHandler(FormArg *form, PageStatus &status, ConfigFile *config, const PageExtras &extras) {
    const std::optional<UserForm> fields = ReadNamedUser(form, status, config, extras);
    if (!fields) return;
    const UserForm &f = *fields;
    // without a posted file the page's own default file is meant
    const std::string password_file =
        f.password_file.empty() ? DefaultFile(extras.server_root, "protect/webadmin.passwd") : f.password_file;
    if (RunUserTool({"Q-deluser", password_file, f.user}) != 0) return Fail(status, 38, "Unable to delete user %s", {f.user});
    if (f.group_file.empty()) return Fail(status, 37, "Unable to read group file %s", {f.group_file});
    // Result 1 stands for a group file that could not be read and 2 for one that could not be
    // written; other values are reported as lack of memory.
    switch (CfgDelUserFromGroup(f.user, f.group_file)) {
        case 0:
            return Succeed(status, 27, "User %s has been successfully deleted from group %s and password %s files",
                           {f.user, f.group_file, password_file});
        case 1: return Fail(status, 37, "Unable to read group file %s", {f.group_file});
        case 2: return Fail(status, 36, "Unable to write to group file %s", {f.group_file});
        default: return Fail(status, 1, "Out of memory");
    }
}

}  // namespace serverconfig
