/*
 * Holds the arguments and arrays that pass between host and scripts as RezScriptValues bound to an
 * engine. An argument list keeps each value in its own allocation, so moving a list hands over
 * pointers and leaves the values where they are. An array is a sorted map from index to value with
 * a single walk position, which getFirst starts and getNext advances. Values go to a script
 * through GetAsJsval, and a script array comes back through SetAsArrayObj, which needs an engine
 * to be set first.
 */
#include "admin/platform/engine/rez_script_args.h"

#include "admin/platform/engine/engine_panic.h"
#include "admin/platform/engine/rez_script_engine.h"

#include <js/Array.h>
#include <jsfriendapi.h>

// ---- RezScriptArgs ----

RezScriptArgs::RezScriptArgs(RezScriptEngine* engine) : engine_(engine) {}

RezScriptArgs::RezScriptArgs(RezScriptEngine* engine, const JS::CallArgs& call) : engine_(engine) {
    Assign(engine, call);
}

void RezScriptArgs::Assign(RezScriptEngine* engine, const JS::CallArgs& call) {
    ENGINE_REQUIRE(engine != nullptr);
    engine_ = engine;
    values_.clear();
    values_.reserve(call.length());
    for (unsigned i = 0; i < call.length(); ++i) values_.push_back(std::make_unique<RezScriptValue>(engine, call[i]));
}

// Appends without clearing, so it relies on a list that is still empty, as it is in the
// constructors that call it.
void RezScriptArgs::CopyValues(const RezScriptArgs& other) {
    values_.reserve(other.values_.size());
    for (const auto& value : other.values_) values_.push_back(std::make_unique<RezScriptValue>(*value));
}

// The engine is taken only after the cast has shown that the other list is a host list; any other
// ScriptArgs stops at the check.
RezScriptArgs::RezScriptArgs(ScriptArgs& other) : engine_(nullptr) {
    auto* host = dynamic_cast<RezScriptArgs*>(&other);
    ENGINE_REQUIRE(host != nullptr);
    engine_ = host->engine_;
    CopyValues(*host);
}

RezScriptArgs::RezScriptArgs(const RezScriptArgs& other) : ScriptArgs(), engine_(other.engine_) { CopyValues(other); }

RezScriptArgs::RezScriptArgs(RezScriptArgs&& other) noexcept
    : ScriptArgs(), engine_(other.engine_), values_(std::move(other.values_)) {
    other.values_.clear();
}

RezScriptArgs& RezScriptArgs::operator=(RezScriptArgs&& other) noexcept {
    // Without this test a self-move would end with the clear below emptying the list.
    if (this == &other) return *this;
    engine_ = other.engine_;
    values_ = std::move(other.values_);
    other.values_.clear();
    return *this;
}

RezScriptArgs::~RezScriptArgs() = default;

RezScriptValue& RezScriptArgs::Append() {
    ENGINE_REQUIRE(engine_ != nullptr);
    return *values_.emplace_back(std::make_unique<RezScriptValue>(engine_));
}

void RezScriptArgs::push_back(int number) { Append().SetAsInt(number); }
void RezScriptArgs::push_back(bool flag) { Append().SetAsBool(flag); }
void RezScriptArgs::push_back(double number) { Append().SetAsDouble(number); }
void RezScriptArgs::push_back(const sstring& text) { Append().SetAsString(text); }
void RezScriptArgs::push_back(ScriptObject& object) { Append().SetAsObject(object); }

void RezScriptArgs::push_back(ScriptValue& value) {
    auto* host = dynamic_cast<RezScriptValue*>(&value);
    ENGINE_REQUIRE(host != nullptr);
    values_.push_back(std::make_unique<RezScriptValue>(*host));
}

void RezScriptArgs::push_back(RezScriptEngine* engine, JS::HandleValue value) {
    ENGINE_REQUIRE(engine != nullptr);
    values_.push_back(std::make_unique<RezScriptValue>(engine, value));
}

// Overwrites the values both lists have, then copies the rest. With 3 values here and 5 in other,
// 0 to 2 are assigned in place and 3 and 4 are new; with 1 in other, the list first shrinks to 1.
void RezScriptArgs::AssignReusing(const RezScriptArgs& other) {
    if (this == &other) return;
    engine_ = other.engine_;
    const std::size_t count = other.values_.size();
    if (values_.size() > count) values_.resize(count);
    for (std::size_t i = 0; i < values_.size(); ++i) *values_[i] = *other.values_[i];
    for (std::size_t i = values_.size(); i < count; ++i)
        values_.push_back(std::make_unique<RezScriptValue>(*other.values_[i]));
}

// The count stays, so size() still reports the emptied values until the list is assigned or
// cleared.
void RezScriptArgs::ResetValues() {
    for (const auto& value : values_) value->Reset();
}

int RezScriptArgs::size() { return static_cast<int>(values_.size()); }

ScriptValue* RezScriptArgs::operator[](int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= values_.size()) return nullptr;
    return values_[index].get();
}

void RezScriptArgs::clear() { values_.clear(); }

// ---- RezScriptArray ----

RezScriptArray::RezScriptArray(RezScriptEngine* engine) : engine_(engine) { walk_ = elements_.end(); }

RezScriptArray::RezScriptArray(const RezScriptArray& other)
    : ScriptArray(), engine_(other.engine_), elements_(other.elements_) {
    // The copied map has its own nodes, so the walk position must be this map's end and not an
    // iterator into the other map.
    walk_ = elements_.end();
}

RezScriptArray& RezScriptArray::operator=(const RezScriptArray& other) {
    if (this == &other) return *this;
    engine_ = other.engine_;
    elements_ = other.elements_;
    walk_ = elements_.end();
    walking_ = false;
    return *this;
}

RezScriptArray::~RezScriptArray() = default;

// Makes the element when the index is free and otherwise returns the one there, so inserting twice
// at an index overwrites. Only a new element is bound to the array's engine; an existing one keeps
// its binding.
RezScriptValue& RezScriptArray::Element(unsigned long index) {
    auto [position, added] = elements_.try_emplace(index);
    if (added && engine_ != nullptr) position->second.SetEngine(engine_);
    return position->second;
}

void RezScriptArray::insert(unsigned long index, int number) {
    ENGINE_REQUIRE(engine_ != nullptr);
    Element(index).SetAsInt(number);
}
void RezScriptArray::insert(unsigned long index, bool flag) {
    ENGINE_REQUIRE(engine_ != nullptr);
    Element(index).SetAsBool(flag);
}
void RezScriptArray::insert(unsigned long index, double number) {
    ENGINE_REQUIRE(engine_ != nullptr);
    Element(index).SetAsDouble(number);
}
void RezScriptArray::insert(unsigned long index, const sstring& text) {
    ENGINE_REQUIRE(engine_ != nullptr);
    Element(index).SetAsString(text);
}
void RezScriptArray::insert(unsigned long index, ScriptObject& object) {
    ENGINE_REQUIRE(engine_ != nullptr);
    Element(index).SetAsObject(object);
}

void RezScriptArray::insert(unsigned long index, ScriptValue& value) {
    auto* host = dynamic_cast<RezScriptValue*>(&value);
    ENGINE_REQUIRE(host != nullptr);
    Element(index) = *host;
}

void RezScriptArray::insert(unsigned long index, RezScriptEngine* engine, JS::HandleValue value) {
    ENGINE_REQUIRE(engine != nullptr);
    RezScriptValue& element = Element(index);
    // Binds the element again even if it existed, so the value is stored under the engine it came
    // with.
    element.SetEngine(engine);
    element.SetAsJsval(value);
}

int RezScriptArray::size() { return static_cast<int>(elements_.size()); }

// The index is a key, not a position: with elements at 0 and 7, size() is 2, index 7 finds the
// second element and index 1 gives NULL.
ScriptValue* RezScriptArray::operator[](int index) {
    if (index < 0) return nullptr;
    auto found = elements_.find(static_cast<unsigned long>(index));
    return found == elements_.end() ? nullptr : &found->second;
}

ScriptValue* RezScriptArray::getFirst(unsigned long& index) {
    walk_ = elements_.begin();
    walking_ = walk_ != elements_.end();
    if (!walking_) return nullptr;
    index = walk_->first;
    return &walk_->second;
}

// Gives NULL before getFirst has run and after the last element, and then leaves index unwritten.
// Inserting during a walk is allowed, because map iterators survive insertion.
ScriptValue* RezScriptArray::getNext(unsigned long& index) {
    if (!walking_ || walk_ == elements_.end()) return nullptr;
    ++walk_;
    if (walk_ == elements_.end()) {
        walking_ = false;
        return nullptr;
    }
    index = walk_->first;
    return &walk_->second;
}

void RezScriptArray::clear() {
    elements_.clear();
    // Clearing the map invalidates its iterators, so the walk is ended here; a later getNext
    // returns NULL.
    walk_ = elements_.end();
    walking_ = false;
}

JSObject* RezScriptArray::GetAsArrayObj(JSContext* context) const {
    ENGINE_REQUIRE(engine_ != nullptr);
    JS::RootedObject array(context, JS::NewArrayObject(context, 0));
    if (array == nullptr) return nullptr;
    JS::RootedValue element(context);
    for (const auto& [index, value] : elements_) {
        // The caller must already be in the engine's realm. The array starts at length 0 and grows
        // with each store: elements at 0 and 7 give length 8 with holes at 1 to 6.
        if (!value.GetAsJsval(context, &element)) return nullptr;
        if (index > 0xFFFFFFFEul) continue;  // not an array index: the engine cannot hold it
        if (!JS_SetElement(context, array, static_cast<uint32_t>(index), element)) return nullptr;
    }
    return array;
}

bool RezScriptArray::SetAsArrayObj(JS::HandleObject array) {
    ENGINE_REQUIRE(array != nullptr && engine_ != nullptr);
    // The old elements go before anything can fail, so a false return leaves the array empty or
    // partly filled.
    clear();
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    uint32_t length = 0;
    if (!JS::GetArrayLength(context, array, &length)) return false;
    // Walk the elements that exist rather than every index below the length: a
    // sparse array may be billions long.
    JS::Rooted<JS::IdVector> ids(context, JS::IdVector(context));
    if (!JS_Enumerate(context, array, &ids)) return false;
    JS::RootedValue element(context);
    JS::RootedId id(context);
    for (std::size_t i = 0; i < ids.length(); ++i) {
        id = ids[i];
        uint32_t index = 0;
        // Small indices arrive as integer ids and large ones, such as 3000000000, as strings.
        // Named properties of the array are skipped.
        if (id.isInt()) {
            index = static_cast<uint32_t>(id.toInt());
        } else if (!id.isString() || !js::StringIsArrayIndex(id.toLinearString(), &index)) {
            continue;
        }
        if (index >= length) continue;
        if (!JS_GetPropertyById(context, array, id, &element)) return false;
        if (element.isUndefined()) continue;
        Element(index).SetAsJsval(element);
    }
    return true;
}
