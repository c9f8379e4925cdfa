#include "runtime/markup/ml_attr.h"

#include "runtime/markup/markup_escaping.h"

void mlAttr::writeTo(MarkupOutput& out) const {
    AppendUnits(out, name_);
    if (name_.getLength() == 0 || value_.getLength() == 0) return;
    AppendAscii(out, "=\"");
    AppendEscapedAttributeValue(out, value_);
    out.push_back(u'"');
}

sstring mlAttr::toString() const {
    MarkupOutput out;
    writeTo(out);
    return MarkupOutputToSstring(out);
}
