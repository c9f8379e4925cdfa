#include "admin/platform/app/trigger_info.h"

#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/hostlog/rez_log.h"

#include <cinttypes>
#include <cstdio>
#include <string>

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
    TriggerInfo copy(other);
    *this = std::move(copy);
    return *this;
}

bool TriggerInfo::TakePlainArguments(const RezScriptArgs& list) {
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
    if (a_callback != b_callback) return b_callback;
    return a.id > b.id;
}

void EventLanes::insert(Lane& lane, QueuedEvent* node) {
    QueuedEvent* after = lane.tail;
    while (after != nullptr && after->record.id > node->record.id) after = after->prev;
    node->prev = after;
    node->next = after != nullptr ? after->next : lane.head;
    (node->next != nullptr ? node->next->prev : lane.tail) = node;
    (after != nullptr ? after->next : lane.head) = node;
}

void EventLanes::push(std::unique_ptr<QueuedEvent> event) {
    QueuedEvent* node = event.release();
    insert(node->record.callback != nullptr ? callbacks_ : others_, node);
    ++size_;
}

// Nodes come oldest last, so each one normally goes in front of the chain; one
// whose producer took its id earlier but pushed later goes a few places in.
void EventLanes::prepend_in_order(Lane& chain, QueuedEvent* node) {
    if (chain.head == nullptr || node->record.id < chain.head->record.id) {
        node->prev = nullptr;
        node->next = chain.head;
        (chain.head != nullptr ? chain.head->prev : chain.tail) = node;
        chain.head = node;
        return;
    }
    QueuedEvent* before = chain.head;
    while (before->next != nullptr && before->next->record.id < node->record.id) before = before->next;
    node->prev = before;
    node->next = before->next;
    (node->next != nullptr ? node->next->prev : chain.tail) = node;
    before->next = node;
}

void EventLanes::append(Lane& lane, Lane& chain) {
    if (chain.head == nullptr) return;
    if (lane.tail == nullptr || lane.tail->record.id < chain.head->record.id) {
        chain.head->prev = lane.tail;
        (lane.tail != nullptr ? lane.tail->next : lane.head) = chain.head;
        lane.tail = chain.tail;
        return;
    }
    for (QueuedEvent* node = chain.head; node != nullptr;) {
        QueuedEvent* next = node->next;
        insert(lane, node);
        node = next;
    }
}

void EventLanes::push_newest_first(QueuedEvent* newest) {
    Lane callbacks;
    Lane others;
    while (newest != nullptr) {
        QueuedEvent* older = newest->next;
        prepend_in_order(newest->record.callback != nullptr ? callbacks : others, newest);
        ++size_;
        newest = older;
    }
    append(callbacks_, callbacks);
    append(others_, others);
}

std::unique_ptr<QueuedEvent> EventLanes::pop() {
    Lane& lane = callbacks_.head != nullptr ? callbacks_ : others_;
    std::unique_ptr<QueuedEvent> node(lane.head);
    lane.head = node->next;
    (lane.head != nullptr ? lane.head->prev : lane.tail) = nullptr;
    node->next = nullptr;
    --size_;
    return node;
}

void EventLanes::clear() {
    while (size_ != 0) (void)pop();
}

sstring GetEventDesc(char* buffer, std::size_t buffer_size, const TriggerInfo& event) {
    if (buffer == nullptr || buffer_size == 0) REZ_PANIC(PANIC_NULL_POINTER);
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
