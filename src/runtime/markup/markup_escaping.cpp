#include "runtime/markup/markup_escaping.h"

namespace {

enum class Context { Text, AttributeValue };

const char* Replacement(unsigned short unit, unsigned int index, Context context) {
    switch (unit) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '"': return "&quot;";
        case '>': return context == Context::Text ? "&gt;" : nullptr;
        case '\'': return context == Context::Text && index == 0 ? "&apos;" : nullptr;
        default: return nullptr;
    }
}

void AppendEscaped(MarkupOutput& out, const sstring& source, Context context) {
    const char16_t* units = reinterpret_cast<const char16_t*>(source.getUnicode());
    const unsigned int length = source.getLength();
    unsigned int runStart = 0;
    for (unsigned int i = 0; i < length; ++i) {
        const char* replacement = Replacement(units[i], i, context);
        if (replacement == nullptr) continue;
        out.append(units + runStart, i - runStart);
        AppendAscii(out, replacement);
        runStart = i + 1;
    }
    out.append(units + runStart, length - runStart);
}

}  // namespace

void AppendAscii(MarkupOutput& out, const char* text) {
    for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

void AppendUnits(MarkupOutput& out, const sstring& text) {
    out.append(reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength());
}

void AppendEscapedText(MarkupOutput& out, const sstring& text) {
    AppendEscaped(out, text, Context::Text);
}

void AppendEscapedAttributeValue(MarkupOutput& out, const sstring& value) {
    AppendEscaped(out, value, Context::AttributeValue);
}

sstring MarkupOutputToSstring(const MarkupOutput& out) {
    sstring result;
    if (out.empty()) return result;
    result.setAt(0, reinterpret_cast<const unsigned short*>(out.data()), 0,
                 static_cast<unsigned int>(out.size()));
    return result;
}
