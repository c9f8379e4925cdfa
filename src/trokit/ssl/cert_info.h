#pragma once
// A certificate as a list of elements (tro_cert_element), with the texts kept
// alive as long as the list.

#include <string>
#include <utility>
#include <vector>

#include "openssl_types.h"
#include "trokit.h"

namespace trokit {

class CertInfo {
public:
    explicit CertInfo(X509* cert);
    CertInfo(const CertInfo&) = delete;
    CertInfo& operator=(const CertInfo&) = delete;

    const tro_cert_element* data() const { return elements_.data(); }
    int size() const { return static_cast<int>(elements_.size()); }
    // The first value of a kind, or an empty text.
    std::string Value(int kind) const;

private:
    std::vector<std::pair<int, std::string>> values_;
    std::vector<tro_cert_element> elements_;
};

}  // namespace trokit
