// trokdb: the keyring tool. Passwords come on standard input, never on the
// command line, where other users could read them.
//   trokdb stash FILE   writes FILE (0600, atomically) holding the password
//   trokdb list DB      one line per entry: label TAB kind TAB subject (RFC 2253)
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "key_database.h"
#include "secret.h"
#include "stash.h"

using namespace trokit;

namespace {

int Usage() {
    std::cerr << "usage: trokdb stash FILE   (password on standard input)\n"
                 "       trokdb list DB      (password on standard input)\n";
    return 2;
}

Secret ReadPassword() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Secret password(line);
    OPENSSL_cleanse(line.data(), line.size());
    return password;
}

std::string Subject(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, length > 0 ? static_cast<std::size_t>(length) : 0);
}

int Stash(const std::string& path) {
    Secret password = ReadPassword();
    std::string failure = WriteStash(path, password.text());
    if (!failure.empty()) {
        std::cerr << "trokdb: " << failure << "\n";
        return 1;
    }
    // Said plainly, so nobody takes the file for encryption.
    std::cerr << "trokdb: wrote \"" << path
              << "\" (mode 0600). The password in it is obfuscated, not encrypted: protect the file.\n";
    return 0;
}

int List(const std::string& path) {
    Secret password = ReadPassword();
    KeyDatabase database;
    switch (LoadKeyDatabase(path, password.text(), &database)) {
    case 0: break;
    case 2: std::cerr << "trokdb: open \"" << path << "\": No such file or directory\n"; return 1;
    case 5: std::cerr << "trokdb: \"" << path << "\": wrong password\n"; return 1;
    default: std::cerr << "trokdb: \"" << path << "\" is not a key database\n"; return 1;
    }
    // Only the key in use is marked, also in a file that marks none (a plain
    // export) or more than one.
    const KeyEntry* in_use = database.Default();
    for (const auto& entry : database.entries) {
        const char* kind = entry.kind != EntryKind::Personal ? EntryKindText(entry)
                           : &entry == in_use                ? "personal,default"
                                                             : "personal";
        std::cout << entry.label << '\t' << kind << '\t' << (entry.cert ? Subject(entry.cert.get()) : "") << '\n';
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Usage();
    if (std::strcmp(argv[1], "stash") == 0) return Stash(argv[2]);
    if (std::strcmp(argv[1], "list") == 0) return List(argv[2]);
    return Usage();
}
