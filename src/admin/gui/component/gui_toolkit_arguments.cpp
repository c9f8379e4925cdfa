/*
 * Turns the rect and colour arguments of script calls into C++ values, by a fast way through the
 * host's plain reads service or a generic way through ScriptValue wrappers. plainRect answers
 * nullopt when the fast way does not apply, and its caller then turns to readRect; colour makes
 * the same choice within itself. The service pointer, its keys and the remembered colours live in
 * the object, so the saving comes from using one instance for many calls.
 */
#include "admin/gui/component/gui_toolkit_arguments.h"

#include <algorithm>
#include <cstring>

#include "admin/components/frame/host_service.h"
#include "admin/gui/element/gui_markup_values.h"
#include "admin/gui/qt_bridge.h"
#include "rez/script_args.h"
#include "rez/script_value.h"
#include "rez/services/script_plain_reads.h"

namespace {

// The keys, the numbers and kinds arrays and both fields tables share this order: index 2 is the
// width in each, so they must change together.
const char* const kRectNames[4] = {"left", "top", "width", "height"};

bool isObject(const ScriptValue& value) { return value.IsObject() && !value.IsNull(); }

std::optional<sstring> stringProperty(ScriptObject* object, const char* name) {
    std::optional<sstring> answer;
    guiToolkit_withValue(object, [&](ScriptValue& value) {
        if (object->GetProperty(sstring(name), value) && value.IsString()) answer = value.GetAsString();
    });
    return answer;
}

QColor colourOfText(const sstring& text) { return guitoq(convColorToStruct(text)); }

}  // namespace

// No conversion is asked of the value: a kind other than int or double gives nullopt, which leaves
// a rect's field empty.
std::optional<double> guiToolkitArguments::number(const ScriptValue& value) {
    if (value.IsInt()) return value.GetAsInt();
    if (value.IsDouble()) return value.GetAsDouble();
    return std::nullopt;
}

guiToolkitArguments::~guiToolkitArguments() {
    if (reads_ != nullptr) reads_->DeleteKeys(keys_);
}

// Looked up once: the keys belong to the service that made them, so it is kept
// with them rather than found again at every call.
ScriptPlainReads* guiToolkitArguments::service(LibManager& libs) {
    // Set before the lookup, so a host without the service is asked once and the null answer is
    // kept too.
    if (!looked_) {
        looked_ = true;
        reads_ = FindHostService<ScriptPlainReads>(libs, SCRIPT_PLAIN_READS_GUID);
        keys_ = reads_ != nullptr ? reads_->NewKeys(kRectNames, 4) : nullptr;
    }
    return reads_;
}

std::optional<RectArgument> guiToolkitArguments::plainRect(LibManager& libs, const ScriptValue& value) {
    ScriptPlainReads* reads = service(libs);
    if (reads == nullptr || keys_ == nullptr) return std::nullopt;
    double numbers[4];
    int kinds[4];
    // The two arrays are not initialised, so they may be read only after READ_DONE.
    if (reads->ReadNumbers(value, keys_, 4, numbers, kinds) != ScriptPlainReads::READ_DONE) return std::nullopt;
    RectArgument rect;
    std::optional<double>* const fields[4] = {&rect.left, &rect.top, &rect.width, &rect.height};
    // A property that is not a number leaves its field empty: three numbers give a rect whose
    // complete() is false, not nullopt.
    for (int i = 0; i < 4; ++i)
        if (kinds[i] == ScriptPlainReads::PROPERTY_NUMBER) *fields[i] = numbers[i];
    return rect;
}

// A paint may read thousands of rects: the four names are made once (each
// would otherwise be converted from 8 bits again), and the four reads share
// one scratch value.
RectArgument guiToolkitArguments::readRect(ScriptValue& value) {
    static const sstring names[4] = {sstring(kRectNames[0]), sstring(kRectNames[1]), sstring(kRectNames[2]),
                                     sstring(kRectNames[3])};
    RectArgument rect;
    ScriptObject* object = isObject(value) ? value.GetAsObject() : nullptr;
    if (object == nullptr) return rect;
    std::optional<double>* const fields[4] = {&rect.left, &rect.top, &rect.width, &rect.height};
    guiToolkit_withValue(object, [&](ScriptValue& property) {
        for (int i = 0; i < 4; ++i)
            if (object->GetProperty(names[i], property)) *fields[i] = number(property);
    });
    return rect;
}

QColor guiToolkitArguments::colour(LibManager& libs, ScriptArgs& args, ScriptObject* toolkit, bool useProperty) {
    ScriptPlainReads* reads = args.size() >= 1 ? service(libs) : nullptr;
    unsigned short units[kColourUnits];
    // The -1 for no service or no argument takes the generic path below, as do 0 and a length
    // above 32.
    const int length = reads != nullptr ? reads->ReadText(*args[0], units, kColourUnits) : -1;
    // An empty text takes the toolkit's property, and a long one is rare: both as before.
    if (length > 0 && length <= static_cast<int>(kColourUnits)) {
        // memcmp counts bytes while length counts units: "#ff0000" is 7 units, so 14 bytes where a
        // unit has two.
        const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(units[0]);
        for (const RememberedColour& known : colours_)
            if (known.length == length && std::memcmp(known.units, units, bytes) == 0) return known.colour;
        RememberedColour& slot = colours_[nextColour_];
        // The slots are refilled in turn, 0, 1, 2, 3, then 0 again, so a fifth new text replaces
        // the oldest.
        nextColour_ = (nextColour_ + 1) % std::size(colours_);
        std::memcpy(slot.units, units, bytes);
        slot.length = length;
        slot.colour = colourOfText(sstring(units, 0, static_cast<unsigned>(length)));
        return slot.colour;
    }
    sstring text = args.size() >= 1 ? args[0]->GetAsString() : sstring();
    if (text.getLength() == 0 && useProperty) text = stringProperty(toolkit, "color").value_or(sstring());
    if (text.getLength() == 0) text = sstring("#000000");
    return colourOfText(text);
}
