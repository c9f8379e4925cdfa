#pragma once
// One queued event and the order in which the application dispatches them.
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/script_host.h"
#include "rez/script_handlers.h"
#include "runtime/text/sstring.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The handler of one event: target object, native handler or script function.
using FuncInfo = EventHandler;

enum class EventKind { Ordinary, Null, Quit };

struct TriggerInfo {
    std::uint32_t id = 0;
    sstring text;
    FuncInfo handler;
    std::unique_ptr<RezScriptArgs> args;  // the record's own copy
    ScriptAsyncCallbackFunc callback = nullptr;
    void* parameter = nullptr;
    // The quit and null events are known by their record, never by their text:
    // scripts and peers may name events anything, "REZ_QUIT" included.
    EventKind kind = EventKind::Ordinary;

    TriggerInfo() = default;
    TriggerInfo(const TriggerInfo& other);
    TriggerInfo& operator=(const TriggerInfo& other);
    TriggerInfo(TriggerInfo&&) noexcept = default;
    TriggerInfo& operator=(TriggerInfo&&) noexcept = default;
};

// Heap comparison: true when b goes before a (events with a completion callback
// first, then ascending ids).
struct TriggerInfoLater {
    bool operator()(const TriggerInfo& a, const TriggerInfo& b) const;
};

// One place of the queue's heap: the ordering key beside the record, so that
// restoring the heap order moves a key and a pointer, never a whole record.
struct QueuedEvent {
    bool has_callback;
    std::uint32_t id;
    std::unique_ptr<TriggerInfo> record;
};
struct QueuedEventLater {
    bool operator()(const QueuedEvent& a, const QueuedEvent& b) const {
        if (a.has_callback != b.has_callback) return b.has_callback;
        return a.id > b.id;
    }
};

// The description for the Event log, cut to fit the buffer (never written past
// buffer_size bytes); the same text comes back as the result.
sstring GetEventDesc(char* buffer, std::size_t buffer_size, const TriggerInfo& event);
inline constexpr std::size_t EVENT_DESC_BUFFER_SIZE = 1024;
