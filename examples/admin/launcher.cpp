// admin-cgi: starts a configuration program for the web server of the
// administration application. The web server runs a mapped program with the
// words of the URL's query as arguments and the request body as standard
// input, and names only files directly inside a program directory; so every
// page has a link to this launcher, named after the page, in a directory
// named after its program (cgi-bin/serverconfig/BASIC). Started that way, it
// sets the CGI environment the programs read, runs the real program and passes
// its output on with the programs' own links made relative (program_links.h).
//
//   admin-cgi --links DIR   makes DIR/{serverconfig,proxyconfig,helppages}/PAGE
//                           for every page name the programs know
//
// The settings (real programs, configuration file, server root, edition,
// the locale of the chosen language) come from DIR/launch.conf, which the
// application writes, one NAME=VALUE a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/html_page.h"
#include "program_links.h"
#include "runtime/markup/html_escape.h"

namespace {

const char *const kPrograms[] = {"serverconfig", "proxyconfig", "helppages"};

std::string Dirname(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Basename(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The page every failure of the launcher answers with: the programs' own
// header form, so the web server sends it as it sends theirs.
int ErrorPage(const std::string &title, const std::string &detail) {
    std::printf("Content-type: text/html\nPragma: no-cache\n\n"
                "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>%s</title>"
                "<style>body{font-family:sans-serif;margin:16px}.error{border:2px solid #a33;background:#fbeaea;"
                "padding:10px}</style></head>\n<body><div class='error' id='launch-error'><h1>%s</h1><p>%s</p></div>"
                "</body></html>\n",
                HtmlEscape(title).c_str(), HtmlEscape(title).c_str(), HtmlEscape(detail).c_str());
    std::fflush(stdout);
    return 0;
}

std::map<std::string, std::string> ReadSettings(const std::string &path) {
    std::map<std::string, std::string> settings;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

// The query as the browser sent it, as near as the words allow: the server
// decoded it and split it at blanks, which were '+' or %20 before.
std::string QueryFromWords(int argc, char **argv) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string query;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) query += '+';
        for (const unsigned char c : std::string(argv[i])) {
            if (std::isalnum(c) || std::strchr("-_.~=&/,:", c) != nullptr) {
                query += static_cast<char>(c);
            } else {
                query += '%';
                query += kHex[c >> 4];
                query += kHex[c & 15];
            }
        }
    }
    return query;
}

// The files of the configuration chain: the main file and the files its
// "ConfigFile" and "RCAConfigFile" lines name.
std::vector<std::string> ChainFiles(const std::string &main) {
    std::vector<std::string> files = {main};
    std::ifstream in(main);
    for (std::string line; std::getline(in, line);) {
        size_t skip = 0;
        if (strncasecmp(line.c_str(), "configfile", 10) == 0) skip = 10;
        else if (strncasecmp(line.c_str(), "rcaconfigfile", 13) == 0) skip = 13;
        if (skip == 0 || skip >= line.size() || (line[skip] != ' ' && line[skip] != '\t')) continue;
        std::string name = line.substr(skip);
        name.erase(0, name.find_first_not_of(" \t"));
        const size_t end = name.find_first_of(" \t\r#");
        if (end != std::string::npos) name.erase(end);
        if (!name.empty()) files.push_back(name);
    }
    return files;
}

// Empty when the chain can be read and rewritten; otherwise what is wrong.
// The programs' open would make a missing file empty, so look first.
std::string ChainProblem(const std::string &main) {
    if (main.empty()) return "No configuration file is set.";
    for (const std::string &file : ChainFiles(main)) {
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0)
            return "The configuration file " + file + " cannot be used: " + std::strerror(errno) + ".";
        if (!S_ISREG(info.st_mode)) return "The configuration file " + file + " is not a regular file.";
        if (::access(file.c_str(), R_OK) != 0)
            return "The configuration file " + file + " cannot be read: " + std::strerror(errno) + ".";
        if (::access(file.c_str(), W_OK) != 0)
            return "The configuration file " + file + " cannot be written: " + std::strerror(errno) + ".";
        // a rewrite goes through a new file beside the old one
        const std::string folder = Dirname(file);
        if (::access(folder.c_str(), W_OK) != 0)
            return "The folder " + folder + " of the configuration file " + file +
                   " cannot be written: " + std::strerror(errno) + ".";
    }
    return "";
}

// Runs the program with the launcher's standard input and collects what it
// writes to its standard output: 0, or the errno of a start that failed.
int RunForOutput(const std::string &path, char *const argv[], std::string &output) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return errno;
    // the program's exec failure comes back through this pipe, which exec closes
    int status_ends[2];
    if (::pipe2(status_ends, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(pipe_ends[0]);
        ::close(pipe_ends[1]);
        return error;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        for (int fd : {pipe_ends[0], pipe_ends[1], status_ends[0], status_ends[1]}) ::close(fd);
        return error;
    }
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::execv(path.c_str(), argv);
        const int error = errno;
        (void)!::write(status_ends[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(pipe_ends[1]);
    ::close(status_ends[1]);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int exec_error = 0;
    const bool failed = ::read(status_ends[0], &exec_error, sizeof exec_error) == static_cast<ssize_t>(sizeof exec_error);
    ::close(status_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return failed ? exec_error : 0;
}

int MakeLinks(const std::string &directory) {
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        std::perror("admin-cgi: /proc/self/exe");
        return 1;
    }
    for (const char *program : kPrograms) {
        const std::string folder = directory + "/" + program;
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "admin-cgi: cannot make %s: %s\n", folder.c_str(), std::strerror(errno));
            return 1;
        }
        for (const FormListEntry &entry : formList) {
            const std::string link = folder + "/" + entry.name;
            (void)::unlink(link.c_str());
            if (::symlink(self, link.c_str()) != 0) {
                std::fprintf(stderr, "admin-cgi: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--links") == 0) return MakeLinks(argv[2]);

    const std::string self = argv[0];
    const std::string page = Basename(self);
    const std::string program = Basename(Dirname(self));
    const std::string base = Dirname(Dirname(self));
    bool known = false;
    for (const char *name : kPrograms) known = known || program == name;
    if (!known || page.empty()) {
        std::fprintf(stderr, "usage: admin-cgi --links DIR, or started as DIR/PROGRAM/PAGE\n");
        return 2;
    }
    const std::map<std::string, std::string> settings = ReadSettings(base + "/launch.conf");
    const auto setting = [&](const char *name) {
        const auto found = settings.find(name);
        return found == settings.end() ? std::string() : found->second;
    };
    const std::string real = setting("PROGRAMS") + "/" + program;
    if (setting("PROGRAMS").empty() || ::access(real.c_str(), X_OK) != 0)
        return ErrorPage("The program " + program + " is not there",
                         "The configuration program " + real + " cannot be started: " +
                             (setting("PROGRAMS").empty() ? std::string("no program folder is set")
                                                          : std::string(std::strerror(errno))) + ".");
    const std::string rule_file = setting("RULE_FILE");
    if (program != "helppages") {
        const std::string problem = ChainProblem(rule_file);
        if (!problem.empty()) return ErrorPage("The configuration cannot be changed", problem);
    }

    // standard input is the request body in a file of its own
    struct stat input {};
    const long long length = ::fstat(STDIN_FILENO, &input) == 0 && S_ISREG(input.st_mode) ? input.st_size : 0;
    char host[256] = {};
    (void)::gethostname(host, sizeof(host) - 1);
    const std::string query = QueryFromWords(argc, argv);
    ::setenv("GATEWAY_INTERFACE", "CGI/1.1", 1);
    ::setenv("SERVER_PROTOCOL", "HTTP/1.0", 1);
    ::setenv("REQUEST_METHOD", length > 0 ? "POST" : "GET", 1);
    if (length > 0) {
        ::setenv("CONTENT_LENGTH", std::to_string(length).c_str(), 1);
        ::setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
    } else {
        ::unsetenv("CONTENT_LENGTH");
    }
    if (!query.empty()) ::setenv("QUERY_STRING", query.c_str(), 1);
    else ::unsetenv("QUERY_STRING");
    ::setenv("SCRIPT_NAME", ("/cgi-bin/" + program).c_str(), 1);
    ::setenv("PATH_INFO", ("/" + page).c_str(), 1);
    ::setenv("PACKAGE_TYPE", setting("PACKAGE_TYPE").empty() ? "4" : setting("PACKAGE_TYPE").c_str(), 1);
    ::setenv("SERVER_ROOT", setting("SERVER_ROOT").c_str(), 1);
    ::setenv("RULE_FILE", rule_file.c_str(), 1);
    ::setenv("HOSTNAME", host, 1);
    // the programs take their catalogues and number formats from the process's locale
    if (const std::string locale = setting("LOCALE"); !locale.empty()) {
        ::setenv("LC_ALL", locale.c_str(), 1);
        ::setenv("LANG", locale.c_str(), 1);
        if (std::setlocale(LC_ALL, locale.c_str()) == nullptr)
            std::fprintf(stderr, "admin-cgi: the locale %s is not installed; the configuration pages stay English\n",
                         locale.c_str());
    }
    ::setenv("SERVER_NAME", host, 1);
    char *const child[] = {const_cast<char *>(program.c_str()), nullptr};
    std::string output;
    const int started = RunForOutput(real, child, output);
    if (started != 0)
        return ErrorPage("The program " + program + " did not start",
                         "The configuration program " + real + " cannot be started: " + std::strerror(started) + ".");
    const std::string shown = RelativeProgramLinks(output);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
