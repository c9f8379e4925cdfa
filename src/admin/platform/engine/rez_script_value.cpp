/*
 * Keeps one script value for native code as a tagged union: plain kinds (null, undefined, int,
 * bool, double, text) sit in ordinary members, while other engine values are kept as rooted engine
 * things. Setters first empty the value through Reset and then fill in one kind. Getters answer
 * from the plain member where they can, and otherwise rebuild an engine value with GetAsJsval
 * inside the engine's realm and let the engine convert it. Plain kinds can be set and copied on
 * other threads, but whatever touches a rooted thing or needs an engine conversion must run on the
 * engine thread. GCRoot at the end roots a single object for its own lifetime.
 */
#include "admin/platform/engine/rez_script_value.h"

#include "admin/platform/engine/engine_panic.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"

#include <js/Array.h>
#include <js/Conversions.h>
#include <js/Object.h>
#include <jsfriendapi.h>

namespace {
constexpr const char* VALUE_ROOT_NAME = "RezScriptValue";

// Engine things may only be made and rooted on the engine thread.
void RequireEngineThread() {
    // Reached when an engine thing is held, copied or dropped, and by conversions that need a
    // realm, so even destroying a value of kind Engine on another thread panics.
    if (!ScriptProcess::OnEngineThread()) ENGINE_PANIC("engine value used off the application thread");
}
}  // namespace

RezScriptValue::RezScriptValue() = default;

RezScriptValue::RezScriptValue(RezScriptEngine* engine) : engine_(engine) { ENGINE_REQUIRE(engine != nullptr); }

RezScriptValue::RezScriptValue(RezScriptEngine* engine, JS::HandleValue value) : engine_(engine) {
    ENGINE_REQUIRE(engine != nullptr);
    SetAsJsval(value);
}

RezScriptValue::RezScriptValue(const RezScriptValue& other) : engine_(other.engine_) { CopyFrom(other); }

// The content is copied and the source then emptied. For a wrapper, Use runs before Unuse, so its
// hold count never dips in between. The source keeps its engine and can be set again.
RezScriptValue::RezScriptValue(RezScriptValue&& other) noexcept : engine_(other.engine_) {
    CopyFrom(other);
    other.Reset();
}

RezScriptValue& RezScriptValue::operator=(const RezScriptValue& other) {
    if (this == &other) return *this;
    Reset();
    // A source without an engine leaves this value null but still bound to its own engine.
    if (other.engine_ == nullptr) return *this;
    engine_ = other.engine_;
    CopyFrom(other);
    return *this;
}

RezScriptValue::~RezScriptValue() { Reset(); }

// Expects an emptied target whose engine_ is already set: wrapper_ is overwritten without an
// Unuse, and HoldThing roots with engine_. The array handed out by GetAsArray is not copied, since
// it belongs to the value that was asked.
void RezScriptValue::CopyFrom(const RezScriptValue& other) {
    kind_ = other.kind_;
    int_ = other.int_;
    bool_ = other.bool_;
    double_ = other.double_;
    text_ = other.text_;
    wrapper_ = other.wrapper_;
    if (wrapper_ != nullptr) wrapper_->Use();
    if (other.host_array_) host_array_ = std::make_unique<RezScriptArray>(*other.host_array_);
    // The copy gets a root of its own, so either value can be dropped first.
    if (kind_ == Kind::Engine) HoldThing(other.thing_->get());
}

void RezScriptValue::HoldThing(const JS::Value& value) {
    RequireEngineThread();
    kind_ = Kind::Engine;
    thing_.emplace();
    thing_->set(value);
    thing_->Root(VALUE_ROOT_NAME, engine_, false);
}

// Returns the value to null and gives up its root or wrapper hold; engine_ stays. int_, bool_ and
// double_ may keep old contents, so they mean something only under the matching kind_.
void RezScriptValue::Reset() {
    if (thing_.has_value()) {
        RequireEngineThread();
        thing_.reset();
    }
    kind_ = Kind::Null;
    if (!text_.empty()) text_.clear();
    if (wrapper_ != nullptr) wrapper_->Unuse();
    wrapper_ = nullptr;
    if (host_array_) host_array_.reset();
    // The array object survives for reuse, but a pointer obtained earlier from GetAsArray now
    // shows an empty array.
    if (result_array_) result_array_->clear();
}

// The old content is dropped, not carried over to the new engine.
void RezScriptValue::SetEngine(RezScriptEngine* engine) {
    ENGINE_REQUIRE(engine != nullptr);
    Reset();
    engine_ = engine;
    if (result_array_) result_array_->SetEngine(engine);
}

void RezScriptValue::RequireEngine() const { ENGINE_REQUIRE(engine_ != nullptr); }

RezScriptArray& RezScriptValue::ResultArray() {
    if (!result_array_) result_array_ = std::make_unique<RezScriptArray>(engine_);
    return *result_array_;
}

void RezScriptValue::SetAsJsval(JS::HandleValue value) {
    RequireEngine();
    Reset();
    if (value.isNull()) return;
    if (value.isUndefined()) { kind_ = Kind::Undefined; return; }
    // Numbers keep the engine's own tagging: an int32 3 becomes Int, 3.5 becomes Double.
    if (value.isInt32()) { kind_ = Kind::Int; int_ = value.toInt32(); return; }
    if (value.isBoolean()) { kind_ = Kind::Bool; bool_ = value.toBoolean(); return; }
    if (value.isDouble()) { kind_ = Kind::Double; double_ = value.toDouble(); return; }
    // What is left, such as strings, objects and symbols, lives in the engine's heap and must be
    // rooted to survive a collection.
    HoldThing(value);
}

// The caller must already be in a realm, because strings and arrays are created there. False means
// nothing usable was stored in out.
bool RezScriptValue::GetAsJsval(JSContext* context, JS::MutableHandleValue out) const {
    switch (kind_) {
    case Kind::Null: out.setNull(); return true;
    case Kind::Undefined: out.setUndefined(); return true;
    case Kind::Int: out.setInt32(int_); return true;
    case Kind::Bool: out.setBoolean(bool_); return true;
    case Kind::Double: out.setDouble(double_); return true;
    case Kind::Text: {
        JSString* string = NewEngineString(context, text_);
        if (string == nullptr) return false;
        out.setString(string);
        return true;
    }
    case Kind::Wrapper: {
        JSObject* object = wrapper_ != nullptr ? wrapper_->GetObj() : nullptr;
        // The wrapper holds its object weakly, so an object freed since the value was set arrives
        // as null.
        if (object == nullptr) out.setNull();
        else out.setObject(*object);
        return JS_WrapValue(context, out);
    }
    case Kind::HostArray: {
        JSObject* array = host_array_->GetAsArrayObj(context);
        if (array == nullptr) return false;
        out.setObject(*array);
        return true;
    }
    case Kind::Engine:
        out.set(thing_->get());
        // The held thing may come from another compartment than the caller's current one; wrapping
        // makes it usable there.
        return JS_WrapValue(context, out);
    }
    return false;
}

// Runs convert with the value rooted in the engine's realm, and skips it if the value could not be
// built. Converting an object can run script, for example its valueOf.
template <typename Convert> bool RezScriptValue::WithEngineValue(Convert&& convert) const {
    RequireEngine();
    RequireEngineThread();
    EngineRealm realm(engine_);
    JS::RootedValue value(realm.context());
    if (!GetAsJsval(realm.context(), &value)) {
        JS_ClearPendingException(realm.context());
        return false;
    }
    return convert(realm.context(), value);
}

bool RezScriptValue::IsNull() const { return kind_ == Kind::Null || (kind_ == Kind::Wrapper && wrapper_ == nullptr); }
bool RezScriptValue::IsInt() const { return kind_ == Kind::Int; }
bool RezScriptValue::IsBool() const { return kind_ == Kind::Bool; }
bool RezScriptValue::IsDouble() const { return kind_ == Kind::Double; }

bool RezScriptValue::IsString() const {
    if (kind_ == Kind::Text) return true;
    if (kind_ != Kind::Engine) return false;
    const JS::Value& value = thing_->get();
    if (value.isString()) return true;
    // a function (the usual handler value) is never a String object: no realm needed
    if (!value.isObject() || JS::IsCallable(&value.toObject())) return false;
    RequireEngine();
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), &value.toObject());
    js::ESClass kind;
    // String objects count as strings too, so new String("x") answers true like "x".
    return JS::GetBuiltinClass(realm.context(), object, &kind) && kind == js::ESClass::String;
}

bool RezScriptValue::IsObject() const {
    // Null counts as an object, as with typeof in script; arrays do not.
    if (kind_ == Kind::Null || kind_ == Kind::Wrapper) return true;
    if (kind_ != Kind::Engine || !thing_->get().isObject()) return false;
    return !IsArray();
}

bool RezScriptValue::IsArray() const {
    if (kind_ == Kind::HostArray) return true;
    if (kind_ != Kind::Engine || !thing_->get().isObject()) return false;
    RequireEngine();
    EngineRealm realm(engine_);
    JS::RootedObject object(realm.context(), &thing_->get().toObject());
    bool is_array = false;
    if (!JS::IsArrayObject(realm.context(), object, &is_array)) {
        JS_ClearPendingException(realm.context());
        return false;
    }
    return is_array;
}

// error is written only on failure, so the caller must initialise it.
int RezScriptValue::GetAsInt(bool* error) const {
    if (kind_ == Kind::Int) return int_;
    if (kind_ == Kind::Bool) return bool_ ? 1 : 0;
    if (kind_ == Kind::Null) return 0;
    // Follows script rules rather than a C++ cast: 3.9 gives 3, NaN gives 0, and 4294967297 wraps
    // modulo 2^32 to 1.
    if (kind_ == Kind::Double) return JS::ToInt32(double_);
    int result = 0;
    bool converted = WithEngineValue([&](JSContext* context, JS::HandleValue value) {
        return JS::ToInt32(context, value, &result);
    });
    if (!converted) {
        if (error != nullptr) *error = true;
        return 0;
    }
    return result;
}

bool RezScriptValue::GetAsBool(bool* error) const {
    if (kind_ == Kind::Bool) return bool_;
    if (kind_ == Kind::Int) return int_ != 0;
    if (kind_ == Kind::Null || kind_ == Kind::Undefined) return false;
    bool result = false;
    bool converted = WithEngineValue([&](JSContext*, JS::HandleValue value) {
        // Script truthiness applies: an empty text is false, while the text "0" is true.
        result = JS::ToBoolean(value);
        return true;
    });
    if (!converted && error != nullptr) *error = true;
    return converted && result;
}

// Undefined is left to the engine and gives NaN, whereas null gives 0.
double RezScriptValue::GetAsDouble(bool* error) const {
    if (kind_ == Kind::Double) return double_;
    if (kind_ == Kind::Int) return int_;
    if (kind_ == Kind::Bool) return bool_ ? 1.0 : 0.0;
    if (kind_ == Kind::Null) return 0.0;
    double result = 0.0;
    bool converted = WithEngineValue([&](JSContext* context, JS::HandleValue value) {
        return JS::ToNumber(context, value, &result);
    });
    if (!converted && error != nullptr) *error = true;
    return result;
}

sstring RezScriptValue::GetAsString(LOCALE* locale, bool* error) const {
    if (kind_ == Kind::Text) {  // straight from the value's own text, no copy between
        // (the result takes the copied text's locale, none, as below)
        if (error != nullptr) *error = false;
        return ToSstring(text_);
    }
    std::u16string text;
    const bool converted = WithEngineValue([&](JSContext* context, JS::HandleValue value) {
        JSString* string = JS::ToString(context, value);
        return string != nullptr && CopyEngineString(context, string, text);
    });
    // Unlike the numeric getters, this one also writes false on success.
    if (error != nullptr) *error = !converted;
    sstring result;
    if (locale != nullptr) result.setLocale(locale);
    if (converted) result = ToSstring(text);
    return result;
}

ScriptObject* RezScriptValue::GetAsObject(bool* error) const {
    if (kind_ == Kind::Null || kind_ == Kind::Undefined) return nullptr;
    // Answered without the engine, so a component thread can read back the wrapper it stored.
    if (kind_ == Kind::Wrapper) return wrapper_;
    RezScriptObject* wrapper = nullptr;
    bool converted = WithEngineValue([&](JSContext* context, JS::HandleValue value) {
        // Primitives are boxed: the number 5 yields a Number object.
        JS::RootedObject object(context, JS::ToObject(context, value));
        if (object == nullptr) return false;
        // The wrapper is made if absent but does not root its object; a caller that keeps it must
        // take a reference.
        wrapper = RezScriptObject::GetRezScriptObject(engine_, object, false, false);
        return wrapper != nullptr;
    });
    if (!converted && error != nullptr) *error = true;
    return wrapper;
}

// The returned array belongs to this value and is refilled by each call, so it is valid only until
// the next call, a new setting or the value's end.
ScriptArray* RezScriptValue::GetAsArray(bool*) {
    RequireEngine();
    RezScriptArray& array = ResultArray();
    array.clear();
    if (kind_ == Kind::HostArray) {
        array = *host_array_;
        return &array;
    }
    if (kind_ == Kind::Engine && IsArray()) {
        EngineRealm realm(engine_);
        JS::RootedObject object(realm.context(), &thing_->get().toObject());
        if (!array.SetAsArrayObj(object)) JS_ClearPendingException(realm.context());
        return &array;
    }
    // Any other value becomes a one-element array: 7 gives [7], and null gives an array holding
    // null.
    array.insert(0, *this);
    return &array;
}

void RezScriptValue::SetAsNull() { Reset(); }

void RezScriptValue::SetAsInt(int number) {
    Reset();
    kind_ = Kind::Int;
    int_ = number;
}

void RezScriptValue::SetAsBool(bool flag) {
    Reset();
    kind_ = Kind::Bool;
    bool_ = flag;
}

void RezScriptValue::SetAsDouble(double number) {
    RequireEngine();
    Reset();
    kind_ = Kind::Double;
    double_ = number;
}

void RezScriptValue::SetAsString(const sstring& text) {
    RequireEngine();
    Reset();
    kind_ = Kind::Text;
    // into the value's own buffer: a value set again and again allocates nothing
    const unsigned short* units = text.getUnicode();
    // NULL units leave the text empty, which is still a string and not null.
    if (units != nullptr) text_.assign(reinterpret_cast<const char16_t*>(units), text.getLength());
}

void RezScriptValue::SetAsObject(ScriptObject& object) {
    RequireEngine();
    RezScriptObject* wrapper = AsRezScriptObject(&object);
    ENGINE_REQUIRE(wrapper != nullptr);
    Reset();
    if (!ScriptProcess::OnEngineThread()) {
        // A component thread: keep the wrapper; it becomes the object on delivery.
        // The hold keeps the wrapper (not its object) until the value lets go.
        kind_ = Kind::Wrapper;
        wrapper_ = wrapper;
        wrapper_->Use();
        return;
    }
    JSObject* engine_object = wrapper->GetObj();
    ENGINE_REQUIRE(engine_object != nullptr);
    // On the engine thread the object itself is rooted, so it outlives its wrapper's weak hold.
    HoldThing(JS::ObjectValue(*engine_object));
}

void RezScriptValue::SetAsArray(ScriptArray& array) {
    RequireEngine();
    auto* host = dynamic_cast<RezScriptArray*>(&array);
    ENGINE_REQUIRE(host != nullptr);
    // Copied before Reset because the argument may be this value's own array, as in
    // v.SetAsArray(*v.GetAsArray()), which Reset would empty.
    auto copy = std::make_unique<RezScriptArray>(*host);
    Reset();
    kind_ = Kind::HostArray;
    host_array_ = std::move(copy);
}

void RezScriptValue::AssignFrom(const ScriptValue& other) {
    RequireEngine();
    auto* host = dynamic_cast<const RezScriptValue*>(&other);
    ENGINE_REQUIRE(host != nullptr);
    // Without this check, Reset would destroy the content about to be copied.
    if (host == this) return;
    Reset();
    if (host->engine_ == nullptr) return;
    engine_ = host->engine_;
    CopyFrom(*host);
}

// Both engine and thing must be non-null; the object stays alive until the destructor unroots it.
GCRoot::GCRoot(RezScriptEngine* engine, JSObject* thing) {
    ENGINE_REQUIRE(engine != nullptr && thing != nullptr);
    root_.set(thing);
    root_.Root("GCRoot", engine, false);
}

GCRoot::~GCRoot() { root_.Unroot(); }
