/*
 * Drives the openssl command to make test keys, certificates, PKCS#12 files and CRLs. The steps
 * pass their results on as files in one directory, found by name, so order matters: a CA before
 * the certificates it signs, and a certificate before its keyring, DER export or revocation.
 * MustRun turns a failing command into an exception, so a broken step stops the chain at once.
 */
#include "pki.h"

#include <stdexcept>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace trokit_test {

// A program that can't start counts as failed, as does a nonzero exit. The limit of 180000 ms
// gives each command three minutes.
std::string MustRun(const std::vector<std::string>& argv, const std::string& input_path) {
    rez_test::ChildOptions options;
    options.input_path = input_path;
    options.timeout_ms = 180000;
    auto result = rez_test::RunChild(argv, options);
    if (!result.started || result.exit_status != 0) {
        std::string command;
        for (const auto& word : argv) command += word + " ";
        throw std::runtime_error(command + "failed (" + std::to_string(result.exit_status) + "): " + result.err);
    }
    return result.out;
}

void Pki::MakeCa(const std::string& name, const std::string& subject) {
    // -nodes leaves the key unencrypted, so later commands can use it without a prompt.
    // keyCertSign lets the CA sign certificates, and cRLSign lets it sign the lists from MakeCrl.
    MustRun({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(name + ".key"), "-out",
             Path(name + ".pem"), "-subj", subject, "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

void Pki::MakeCert(const std::string& name, const CertSpec& spec) {
    std::vector<std::string> prefix;
    // faketime shifts the clock that openssl sees, and with it the start of the validity; with an
    // empty prefix, run is plain MustRun.
    if (!spec.faked_start.empty()) prefix = {"faketime", spec.faked_start};
    auto run = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        MustRun(argv);
    };
    std::string key = "rsa:" + std::to_string(spec.bits);
    std::string days = std::to_string(spec.days);
    if (spec.issuer.empty()) {
        run({"openssl", "req", "-x509", "-newkey", key, "-nodes", "-keyout", Path(name + ".key"), "-out",
             Path(name + ".pem"), "-subj", spec.subject, "-days", days, "-addext", "subjectAltName=" + spec.alt_name});
        return;
    }
    // The request carries no validity dates, so only the signing step below has to go through run
    // and its faketime prefix.
    MustRun({"openssl", "req", "-new", "-newkey", key, "-nodes", "-keyout", Path(name + ".key"), "-out",
             Path(name + ".csr"), "-subj", spec.subject});
    // openssl x509 -req doesn't copy extensions from a request by default, so they come from this
    // file.
    rez_test::WriteWholeFile(Path(name + ".ext"), "subjectAltName=" + spec.alt_name +
                                                      "\nbasicConstraints=CA:FALSE\n"
                                                      "extendedKeyUsage=serverAuth,clientAuth\n");
    run({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(spec.issuer + ".pem"), "-CAkey",
         Path(spec.issuer + ".key"), "-CAcreateserial", "-out", Path(name + ".pem"), "-days", days, "-extfile",
         Path(name + ".ext")});
}

void Pki::MakeKeyring(const std::string& file, const std::string& name, const std::vector<std::string>& cas,
                      const std::string& password) {
    std::string chain;
    for (const auto& ca : cas) chain += rez_test::ReadWholeFile(Path(ca + ".pem"));
    std::vector<std::string> argv = {"openssl", "pkcs12", "-export", "-inkey", Path(name + ".key"), "-in",
                                     Path(name + ".pem"), "-name", name, "-out", Path(file), "-passout",
                                     "pass:" + password};
    if (!chain.empty()) {
        // -certfile takes one file, so the CA certificates are joined into one; with no CAs the
        // option is left out.
        rez_test::WriteWholeFile(Path(file + ".chain.pem"), chain);
        argv.insert(argv.end(), {"-certfile", Path(file + ".chain.pem")});
    }
    MustRun(argv);
}

void Pki::ExportDer(const std::string& name, const std::string& password) {
    MustRun({"openssl", "x509", "-in", Path(name + ".pem"), "-outform", "DER", "-out", Path(name + ".der")});
    MustRun({"openssl", "pkcs8", "-topk8", "-in", Path(name + ".key"), "-outform", "DER", "-v2", "aes-256-cbc",
             "-passout", "pass:" + password, "-out", Path(name + ".p8")});
}

void Pki::MakeCrl(const std::string& ca, const std::vector<std::string>& revoked) {
    const std::string database = Path(ca + ".crl.d");
    MustRun({"mkdir", "-p", database});
    // An empty index and a reset number on every call keep earlier revocations out, so the list
    // holds just the names in revoked.
    rez_test::WriteWholeFile(database + "/index.txt", "");
    rez_test::WriteWholeFile(database + "/crlnumber", "01\n");
    rez_test::WriteWholeFile(database + "/ca.cnf", "[ca]\ndefault_ca = crl\n[crl]\ndatabase = " + database +
                                                       "/index.txt\ncrlnumber = " + database +
                                                       "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n");
    const std::vector<std::string> ca_options = {"-config", database + "/ca.cnf", "-keyfile", Path(ca + ".key"), "-cert",
                                                 Path(ca + ".pem")};
    auto run_ca = [&](std::vector<std::string> tail) {
        std::vector<std::string> argv = {"openssl", "ca"};
        argv.insert(argv.end(), ca_options.begin(), ca_options.end());
        argv.insert(argv.end(), tail.begin(), tail.end());
        MustRun(argv);
    };
    // -gencrl lists what the index holds, so the revocations come first. -revoke itself adds a
    // certificate that the index lacks, which is the case here because openssl x509 did the
    // signing.
    for (const auto& name : revoked) run_ca({"-revoke", Path(name + ".pem")});
    run_ca({"-gencrl", "-out", Path(ca + ".crl.pem")});
    MustRun({"openssl", "crl", "-in", Path(ca + ".crl.pem"), "-outform", "DER", "-out", Path(ca + ".crl.der")});
}

std::string CrlEntryLdif(const std::string& dn, const std::string& cn, const std::string& crl_path) {
    // -A puts the base64 on a single line, as LDIF would otherwise need folded lines; the double
    // colon below marks a base64 value.
    std::string base64 = MustRun({"openssl", "base64", "-A", "-in", crl_path});
    while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\r')) base64.pop_back();
    return "dn: " + dn + "\nobjectClass: cRLDistributionPoint\ncn: " + cn + "\ncertificateRevocationList;binary:: " +
           base64 + "\n";
}

}  // namespace trokit_test
