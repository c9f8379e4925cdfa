#pragma once
// One queued event and the order in which the application dispatches them.
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/script_host.h"
#include "rez/script_handlers.h"
#include "runtime/text/sstring.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// The handler of one event: target object, native handler or script function.
using FuncInfo = EventHandler;

enum class EventKind { Ordinary, Null, Quit };

// An argument of plain data kept in the event's record itself: most events carry
// a number or a flag, and a value object of its own costs each event an
// allocation on the producer's side and a free on the dispatcher's.
struct PlainArgument {
    enum class Type : std::uint8_t { Int, Bool, Double };
    Type type = Type::Int;
    bool flag = false;
    int number = 0;
    double real = 0.0;
};
inline constexpr std::size_t PLAIN_ARGUMENTS_INLINE = 4;

struct TriggerInfo {
    std::uint32_t id = 0;
    sstring text;
    FuncInfo handler;
    RezScriptArgs args{nullptr};  // the record's own copy, unless the arguments are plain
    std::array<PlainArgument, PLAIN_ARGUMENTS_INLINE> plain{};
    int plain_count = -1;  // the number of arguments in plain; -1: they are in args
    ScriptAsyncCallbackFunc callback = nullptr;
    void* parameter = nullptr;
    // The null event is known by its record (its text is empty, as an ordinary
    // event's may be); the quit by its record or by the text "REZ_QUIT".
    EventKind kind = EventKind::Ordinary;

    TriggerInfo() = default;
    TriggerInfo(const TriggerInfo& other);
    TriggerInfo& operator=(const TriggerInfo& other);
    TriggerInfo(TriggerInfo&&) noexcept = default;
    TriggerInfo& operator=(TriggerInfo&&) noexcept = default;

    std::size_t ArgumentCount() const {
        return plain_count >= 0 ? static_cast<std::size_t>(plain_count) : args.count();
    }
    // Takes the list into plain when every value is plain data and there are few
    // enough; false (plain_count -1) otherwise.
    bool TakePlainArguments(const RezScriptArgs& list);
};

// Heap comparison: true when b goes before a (events with a completion callback
// first, then ascending ids).
struct TriggerInfoLater {
    bool operator()(const TriggerInfo& a, const TriggerInfo& b) const;
};

// The description for the Event log, cut to fit the buffer (never written past
// buffer_size bytes); the same text comes back as the result.
sstring GetEventDesc(char* buffer, std::size_t buffer_size, const TriggerInfo& event);
inline constexpr std::size_t EVENT_DESC_BUFFER_SIZE = 1024;
