#pragma once
// How the toolkit's methods read their rect and colour arguments on the script
// thread. Through the host's plain reads (when the host has them), a rect given
// as a plain object has its four numbers read straight from the engine by keys
// made once, with no wrapper made for the object, and a colour text is known
// again by its units among the last few; anything else (a host or hooked object,
// a getter, a String object) is read through the generic values, as without
// the service.
#include <QColor>

#include <optional>

#include "rez/script_engine.h"
#include "rez/script_object.h"

class LibManager;
class ScriptArgs;
class ScriptPlainReads;
class ScriptPropertyKeys;
class ScriptValue;

// Script thread. Runs use with a scratch value of the object's engine.
template <typename Use>
void guiToolkit_withValue(ScriptObject* object, Use&& use) {
    ScriptEngine* engine = object->GetEngine();
    ScriptValue* value = engine != nullptr ? engine->NewScriptValue() : nullptr;
    if (value == nullptr) return;
    use(*value);
    engine->DeleteScriptValue(value);
}

// What a rect object gives: each of the four that is a number.
struct RectArgument {
    std::optional<double> left, top, width, height;
    bool complete() const { return left && top && width && height; }
};

class guiToolkitArguments {
public:
    guiToolkitArguments() = default;
    ~guiToolkitArguments();
    guiToolkitArguments(const guiToolkitArguments&) = delete;
    guiToolkitArguments& operator=(const guiToolkitArguments&) = delete;

    // The rect of a plain object, read without running script; nullopt when the
    // value is none (then readRect, in the caller's order).
    std::optional<RectArgument> plainRect(LibManager& libs, const ScriptValue& value);
    // The generic read: the four properties of an object value through its wrapper.
    static RectArgument readRect(ScriptValue& value);
    // A value that is a number, as the generic values give it.
    static std::optional<double> number(const ScriptValue& value);
    // The colour text given as the first argument, else the toolkit's "color"
    // when useProperty, else black.
    QColor colour(LibManager& libs, ScriptArgs& args, ScriptObject* toolkit, bool useProperty);

private:
    ScriptPlainReads* service(LibManager& libs);

    // The service the keys came from, which takes them back.
    ScriptPlainReads* reads_ = nullptr;
    ScriptPropertyKeys* keys_ = nullptr;
    bool looked_ = false;

    // A paint's fills mostly repeat a few colours: the last ones, by their text.
    static constexpr unsigned kColourUnits = 32;
    struct RememberedColour {
        unsigned short units[kColourUnits];
        int length = -1;
        QColor colour;
    };
    RememberedColour colours_[4];
    unsigned nextColour_ = 0;
};
