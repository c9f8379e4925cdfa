/*
 * Writes an attribute as markup; toString runs writeTo into a fresh string and must call finish()
 * before returning, or the string would lack its final length.
 */
#include "runtime/markup/ml_attr.h"

#include "runtime/markup/markup_escaping.h"

void mlAttr::writeTo(MarkupOutput& out) const {
    const std::u16string_view name = name_.view();
    const std::u16string_view value = value_.view();
    out.append(name);
    if (name.empty() || value.empty()) return;
    AppendAscii(out, "=\"");
    AppendEscapedAttributeValue(out, value);
    out.push_back(u'"');
}

sstring mlAttr::toString() const {
    sstring result;
    MarkupOutput out(result);
    writeTo(out);
    out.finish();
    return result;
}
