// Client-certificate expressions on arbitrary texts: parsing never reads past
// the text, and a parsed expression evaluates against a small certificate.

#include <cstddef>
#include <cstdint>
#include <string>

#include "library/http/ssl_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    SSLLogicNode *node = generateSSLClientCertLogicExpression(text.c_str());
    if (node == nullptr) return 0;
    const HTCertElement elements[] = {{3, "joe smith", 9}, {7, "Other", 5}, {6, "US", 2}};
    const int first = caculateSSLClientCertExpression(node, elements, 3);
    if (caculateSSLClientCertExpression(node, elements, 3) != first) __builtin_trap();
    SSLLogicNode_free(node);
    return 0;
}
