#include "proxyconfig/pac_file.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/form_input.h"
#include "runtime/core/unique_fd.h"

namespace proxyconfig {

namespace {

bool AllOf(const std::string &text, bool (*accept)(unsigned char)) {
    for (char c : text)
        if (!accept(static_cast<unsigned char>(c))) return false;
    return true;
}

bool HostCharacter(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }
bool Digit(unsigned char c) { return std::isdigit(c); }

bool AcceptableProxy(const PacProxy &proxy) {
    if (proxy.host.empty()) return proxy.port.empty();
    if (strcasecmp(proxy.type.c_str(), "PROXY") != 0 && strcasecmp(proxy.type.c_str(), "SOCKS") != 0) return false;
    if (!AllOf(proxy.host, HostCharacter) || !IsValidHost(proxy.host.c_str(), 0, 0, "PACPRIMARY")) return false;
    return AllOf(proxy.port, Digit) && proxy.port.size() <= 5;
}

std::string Upper(std::string text) {
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "//PRI type host [port] END", or "//PRI END" without a host.
std::string ValueLine(const char *tag, const PacProxy &proxy) {
    if (proxy.host.empty()) return std::string("//") + tag + " END\n";
    std::string line = std::string("//") + tag + " " + Upper(proxy.type) + " " + proxy.host;
    if (!proxy.port.empty()) line += " " + proxy.port;
    return line + " END\n";
}

std::string Entry(const PacProxy &proxy) {
    std::string entry = Upper(proxy.type) + " " + proxy.host;
    if (!proxy.port.empty()) entry += ":" + proxy.port;
    return entry;
}

// The words of a comment line after its tag, up to "END".
std::vector<std::string> Values(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    in >> word;  // the tag
    while (in >> word && strcasecmp(word.c_str(), "END") != 0) words.push_back(word);
    return words;
}

void ReadProxy(const std::string &line, PacProxy &proxy) {
    const std::vector<std::string> words = Values(line);
    if (words.size() > 0) proxy.type = words[0];
    if (words.size() > 1) proxy.host = words[1];
    if (words.size() > 2) proxy.port = words[2];
}

}  // namespace

bool IsPlainPacName(const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '.') return false;
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < ' ' || byte == 127) return false;
    }
    return true;
}

bool EndsInPac(const std::string &name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".pac") == 0; }

bool AcceptablePacSettings(const PacSettings &settings) {
    if (strcasecmp(settings.direct.c_str(), "yes") != 0 && strcasecmp(settings.direct.c_str(), "no") != 0) return false;
    return AcceptableProxy(settings.primary) && AcceptableProxy(settings.secondary);
}

std::string PacFileText(const PacSettings &settings) {
    std::string text = "//Created by Lumbrel remote config-DO NOT EDIT\n";
    text += ValueLine("PRI", settings.primary);
    text += ValueLine("SEC", settings.secondary);
    text += "//DIR " + settings.direct + " END\n";
    text += "function FindProxyForURL(url, host)\n";
    text += "  {\n";
    std::vector<std::string> entries;
    if (!settings.primary.host.empty()) entries.push_back(Entry(settings.primary));
    if (!settings.secondary.host.empty()) entries.push_back(Entry(settings.secondary));
    const bool direct = strcasecmp(settings.direct.c_str(), "yes") == 0;
    if (direct) entries.push_back("DIRECT");
    for (size_t n = 0; n < entries.size(); ++n) {
        const bool first = n == 0;
        const bool last = n + 1 == entries.size();
        if (first && last) text += "  return \"" + entries[n] + "\";\n";
        else if (first) text += "  return \"" + entries[n] + "; \" +\n";
        else if (!last) text += "         \"" + entries[n] + "; \" +\n";
        else if (direct) text += "         \"DIRECT\";\n";
        else text += "        \"" + entries[n] + "\";\n";
    }
    text += "  }\n";
    return text;
}

bool ReadPacFile(const std::string &path, PacSettings &settings) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 1024) line.resize(1024);
        if (line.rfind("//PRI", 0) == 0) ReadProxy(line, settings.primary);
        else if (line.rfind("//SEC", 0) == 0) ReadProxy(line, settings.secondary);
        else if (line.rfind("//DIR", 0) == 0) {
            const std::vector<std::string> words = Values(line);
            if (!words.empty()) settings.direct = words[0];
        }
    }
    return true;
}

bool WritePacFile(const std::string &path, const std::string &text) {
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (file.get() < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(file.get(), text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace proxyconfig
