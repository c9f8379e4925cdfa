/*
 * Copies event records, packs simple script arguments into them, orders them for a heap and
 * describes them for the log. TakePlainArguments sets plain_count, which decides whether
 * ArgumentCount, and through it GetEventDesc, counts the inline array or args. TriggerInfoLater
 * looks at the callback and the id alone, so neither the text nor the event kind affects the
 * order.
 */
#include "admin/platform/app/trigger_info.h"

#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/hostlog/rez_log.h"

#include <cinttypes>
#include <cstdio>
#include <string>

// The members are listed by hand, so a new field must be added here too, or copies will silently
// carry its default.
TriggerInfo::TriggerInfo(const TriggerInfo& other)
    : id(other.id),
      text(other.text),
      handler(other.handler),
      args(other.args),
      plain(other.plain),
      plain_count(other.plain_count),
      callback(other.callback),
      parameter(other.parameter),
      kind(other.kind) {}

TriggerInfo& TriggerInfo::operator=(const TriggerInfo& other) {
    if (this == &other) return *this;
    // The copy is finished before this record changes, so an exception while copying leaves the
    // old contents whole; the move that follows is noexcept.
    TriggerInfo copy(other);
    *this = std::move(copy);
    return *this;
}

bool TriggerInfo::TakePlainArguments(const RezScriptArgs& list) {
    // Starting from -1 makes every early return leave the record on args, even when some entries
    // of plain were already overwritten. An empty list ends with plain_count 0, which still means
    // plain.
    plain_count = -1;
    const std::size_t count = list.count();
    if (count > plain.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const RezScriptValue& value = list.at(i);
        PlainArgument& argument = plain[i];
        if (value.IsInt()) {
            argument.type = PlainArgument::Type::Int;
            argument.number = value.GetAsInt();
        } else if (value.IsBool()) {
            argument.type = PlainArgument::Type::Bool;
            argument.flag = value.GetAsBool();
        } else if (value.IsDouble()) {
            argument.type = PlainArgument::Type::Double;
            argument.real = value.GetAsDouble();
        } else {
            return false;
        }
    }
    plain_count = static_cast<int>(count);
    return true;
}

bool TriggerInfoLater::operator()(const TriggerInfo& a, const TriggerInfo& b) const {
    const bool a_callback = a.callback != nullptr;
    const bool b_callback = b.callback != nullptr;
    // Example: a has id 5 and no callback, b has id 9 and a callback; the result is true, so b
    // goes first despite its higher id.
    if (a_callback != b_callback) return b_callback;
    return a.id > b.id;
}

sstring GetEventDesc(char* buffer, std::size_t buffer_size, const TriggerInfo& event) {
    if (buffer == nullptr || buffer_size == 0) REZ_PANIC(PANIC_NULL_POINTER);
    // A null text must not reach %s, which needs a valid string.
    const char* text = event.text.c_str() ? event.text.c_str() : "";
    std::string component = "null";
    if (event.handler.target != nullptr) {
        ScriptComponent* owner = event.handler.target->GetComp();
        component = owner != nullptr ? std::string(owner->GetCompName().c_str()) : std::string("object");
    }
    const void* function = event.handler.native != nullptr ? reinterpret_cast<const void*>(event.handler.native)
                                                           : static_cast<const void*>(event.handler.script.get());
    // Every pointer goes through uintptr_t with its own format, so nothing is cut
    // on 64-bit hosts and snprintf bounds the whole line.
    std::snprintf(buffer, buffer_size,
                  "(ID = %" PRIu32 ", Text = %s, Obj = 0x%08" PRIxPTR " (%s), Func = 0x%08" PRIxPTR
                  ", Native = %s, argc = %d, CallbackFunc = 0x%08" PRIxPTR ", CallbackParm = 0x%08" PRIxPTR ")",
                  event.id, text, reinterpret_cast<std::uintptr_t>(event.handler.target.get()), component.c_str(),
                  reinterpret_cast<std::uintptr_t>(function), event.handler.IsNative() ? "true" : "false",
                  static_cast<int>(event.ArgumentCount()), reinterpret_cast<std::uintptr_t>(event.callback),
                  reinterpret_cast<std::uintptr_t>(event.parameter));
    return sstring(buffer);
}
