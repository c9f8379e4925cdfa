// The element's debugging dump: one block of lines per element, children inside
// braces, two more spaces of indent per level.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/element/gui_html_text.h"

namespace {

// The result is printed directly after its number, so the pixel text brings its own leading space:
// "120 pixels", "50%", "0/unbound". Whatever is neither pixels nor percent counts as unbound.
const char* unitText(std::int32_t unit) {
    switch (unit) {
    case guiUnitPixels: return " pixels";
    case guiUnitPercent: return "%";
    default: return "/unbound";
    }
}

const char* horizontalText(std::int32_t value) {
    switch (value) {
    case guiAlignLeft: return "left";
    case guiAlignCenter: return "center";
    case guiAlignRight: return "right";
    default: return "unknown";
    }
}

const char* verticalText(std::int32_t value) {
    switch (value) {
    case guiAlignTop: return "top";
    case guiAlignVCenter: return "center";
    case guiAlignBottom: return "bottom";
    default: return "unknown";
    }
}

const char* yesNo(std::int32_t flag) { return flag != 0 ? "yes" : "no"; }

// One line: the indent, the printf-formatted text and its end.
void line(std::u16string& out, const std::string& indent, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Goes through sstring to get 16-bit units, whose storage is then read as char16_t. The text is
// handed over as a C string, so it ends at its first zero byte.
void appendUtf8(std::u16string& out, const std::string& text) {
    sstring wide(text.c_str());
    out.append(reinterpret_cast<const char16_t*>(wide.getUnicode()), wide.getLength());
}

// The buffer takes 511 characters and the terminator, and vsnprintf cuts off what is longer. The
// line end is pushed separately, so it survives a cut. Text of unbounded length must not come
// through here; toString appends it to the output itself.
void line(std::u16string& out, const std::string& indent, const char* format, ...) {
    char buffer[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    appendUtf8(out, indent);
    appendUtf8(out, buffer);
    out.push_back(u'\n');
}

}  // namespace

// Recurses through the children; each builds its own complete string, which is then copied into
// its parent's. The blanks stop at 80 while the width passed down keeps growing, so levels beyond
// the cap line up with one another.
sstring guiHtml::toString(unsigned indentWidth) {
    const std::string indent(indentWidth > 80 ? 80 : indentWidth, ' ');
    std::u16string out;
    line(out, indent, "%s @0x%08lX", guiHtml_typeName(getType()),
         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
    // The element's text is appended with its own length, since it may be longer than the buffer
    // in line().
    if (getType() == guiTypeText) {
        appendUtf8(out, indent + "text: ");
        const sstring& text = static_cast<guiHtmlText*>(this)->getText();
        out.append(reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength());
        out.push_back(u'\n');
    }
    line(out, indent, "rect: (%ld,%ld)-(%ld,%ld) = %ldx%ld", static_cast<long>(rect.x), static_cast<long>(rect.y),
         static_cast<long>(rect.x) + rect.cx, static_cast<long>(rect.y) + rect.cy, static_cast<long>(rect.cx),
         static_cast<long>(rect.cy));
    line(out, indent, "border %ld; space %ld; divide %ld", static_cast<long>(border), static_cast<long>(space),
         static_cast<long>(divide));
    line(out, indent, "static: X=%lu%s, Y=%lu%s, cxMin=%ld, cyMin=%ld", static_cast<unsigned long>(requestedSize.x),
         unitText(requestedSize.unitX), static_cast<unsigned long>(requestedSize.y), unitText(requestedSize.unitY),
         static_cast<long>(requestedSize.cxMin), static_cast<long>(requestedSize.cyMin));
    line(out, indent, "expansion: children=%s, width=%s, height=%s", yesNo(expandsChildren), yesNo(expandsWidth),
         yesNo(expandsHeight));
    // These are the results of the size pass, where "static" above shows the request it started
    // from. A cxPref of 0 or more is in pixels; a negative one is a percentage, so -50 means the
    // children ask for 50%.
    line(out, indent, "dynamic: X=%lu%s, Y=%lu%s, cxMin=%ld, cyMin=%ld, cxPref=%ld",
         static_cast<unsigned long>(computedSize.x), unitText(computedSize.unitX),
         static_cast<unsigned long>(computedSize.y), unitText(computedSize.unitY),
         static_cast<long>(computedSize.cxMin), static_cast<long>(computedSize.cyMin), getPreferredWidth());
    line(out, indent, "active: cx=%lu, cy=%lu", static_cast<unsigned long>(activeWidth),
         static_cast<unsigned long>(activeHeight));
    // The range is printed with or without a bar; "n/a" tells that no bar exists for that
    // direction.
    line(out, indent, "scroll: %s=%lu, %s=%lu", horzScrollBar != nullptr ? "horz" : "n/a",
         static_cast<unsigned long>(scrollMaxX), vertScrollBar != nullptr ? "vert" : "n/a",
         static_cast<unsigned long>(scrollMaxY));
    line(out, indent, "align: X=%s, Y=%s", horizontalText(alignment.horizontal), verticalText(alignment.vertical));
    if (!fontOverride) {
        line(out, indent, "font: no override supplied");
    } else {
        appendUtf8(out, indent + "font: ");
        out.append(reinterpret_cast<const char16_t*>(fontOverride.getUnicode()), fontOverride.getLength());
        out.push_back(u'\n');
    }
    line(out, indent, "{");
    out.push_back(u'\n');
    const std::string inner(indentWidth + 2 > 80 ? 80 : indentWidth + 2, ' ');
    for (unsigned i = 0; i < getChildCount(); ++i) {
        const ChildEntry entry = getChild(i);
        // Markers sit in the same list as the elements but have no object behind them, so they
        // must be sorted out before asElement is used.
        if (isMarker(entry)) {
            line(out, inner, "%s", guiHtml_markerName(entry));
            out.push_back(u'\n');
            continue;
        }
        // The child's string already ends its last line, so the extra line end leaves an empty
        // line after each child.
        const sstring child = asElement(entry)->toString(indentWidth + 2);
        out.append(reinterpret_cast<const char16_t*>(child.getUnicode()), child.getLength());
        out.push_back(u'\n');
    }
    line(out, indent, "}");
    return sstring(reinterpret_cast<const unsigned short*>(out.c_str()), 0, static_cast<unsigned>(out.size()));
}
