#pragma once
// Keys, certificates and keyrings made by the openssl command in a test's
// directory, so every fixture comes from the real tool, not from our code.

#include <string>
#include <vector>

namespace trokit_test {

struct CertSpec {
    CertSpec(std::string subject_, std::string issuer_ = "", int bits_ = 2048, int days_ = 30,
             std::string alt_name_ = "DNS:localhost", std::string faked_start_ = "")
        : subject(std::move(subject_)), issuer(std::move(issuer_)), bits(bits_), days(days_),
          alt_name(std::move(alt_name_)), faked_start(std::move(faked_start_)) {}
    std::string subject;      // "/CN=.../O=.../C=US"
    std::string issuer;       // a name given to MakeCa or MakeCert; empty: self-signed
    int bits;
    int days;
    std::string alt_name;
    std::string faked_start;  // e.g. "2020-01-01": made under faketime at that date
};

class Pki {
public:
    explicit Pki(std::string directory) : directory_(std::move(directory)) {}

    // name.key and name.pem, a CA certificate.
    void MakeCa(const std::string& name, const std::string& subject);
    // name.key and name.pem.
    void MakeCert(const std::string& name, const CertSpec& spec);
    // `openssl pkcs12 -export` of name's key and certificate with the CAs' certificates.
    void MakeKeyring(const std::string& file, const std::string& name, const std::vector<std::string>& cas,
                     const std::string& password);
    // name.der (certificate) and name.p8 (key: PKCS#8 encrypted with AES-256 under password).
    void ExportDer(const std::string& name, const std::string& password);

    // ca.crl.der: a CRL of the CA, for 30 days, listing the certificates of those names.
    void MakeCrl(const std::string& ca, const std::vector<std::string>& revoked);

    std::string Path(const std::string& file) const { return directory_ + "/" + file; }

private:
    std::string directory_;
};

// LDIF of a directory entry dn of the class cRLDistributionPoint (cn its
// first value) that holds the DER CRL at crl_path, as CRL servers publish it.
std::string CrlEntryLdif(const std::string& dn, const std::string& cn, const std::string& crl_path);

// Runs a program to its end; throws std::runtime_error with its stderr when it fails.
std::string MustRun(const std::vector<std::string>& argv, const std::string& input_path = "/dev/null");

}  // namespace trokit_test
