/*
 * Keeps one shared list of page filters and runs the matching ones over a page's text before its
 * includes are expanded. A load walks the list by index: under the lock it copies only whether an
 * entry exists, whether it matches and its number, then has the script thread find the filter
 * again by that number and do the work. The text goes through the filters in list order, each
 * getting what the one before it left, and ends in the include pass. Removal moves entries out
 * under the lock and drops their script references after it.
 */
#include "admin/gui/script/gui_filter.h"

#include <climits>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <mutex>
#include <vector>

#include "admin/gui/element/gui_callback.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/gui_log.h"
#include "rez/script_args.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/plugin_formprop.h"
#include "runtime/regex/expr.h"
#include "runtime/markup/page_filter_text.h"

namespace {

// One registered filter. The add functions set at most one of messages and function, and release
// gives back whichever is there.
struct guiFilter {
    std::uint64_t id = 0;
    Expr pattern;
    sstring patternText;
    ScriptValue* function = nullptr;
    ScriptObject* messages = nullptr;
};

// The lock guards both entries and next. Entries are held by pointer, so a growing vector does not
// move a filter that findFilter has handed out.
struct FilterList {
    std::mutex lock;
    // Removed filters leave an empty entry that the next registration takes.
    std::vector<std::unique_ptr<guiFilter>> entries;
    // Numbers are not reused, so a new filter in an emptied slot does not answer to the old
    // filter's number. They start at 1, which leaves 0 for "no filter" in FilterRef.
    std::uint64_t next = 1;

    // Made on first use and never deleted, so the list outlasts static destruction;
    // guiFilter_destroyAll empties it.
    static FilterList& get() {
        static auto* instance = new FilterList();
        return *instance;
    }
};

// The empty pattern and "*" are settled before the expression is tried: the first matches no path,
// the second every path.
bool matches(const guiFilter& filter, const sstring& path) {
    if (filter.patternText.getLength() == 0) return false;
    if (filter.patternText == "*") return true;
    return filter.pattern == path;
}

// Takes over the caller's reference on messages and the ownership of function. The first empty
// slot is filled before the list grows, so list order is not registration order: with A, an empty
// slot and C, the new filter lands at index 1 and runs before C.
void add(const sstring& pattern, ScriptObject* messages, ScriptValue* function) {
    auto filter = std::make_unique<guiFilter>();
    filter->patternText = pattern;
    filter->pattern.setExpr(pattern);
    filter->messages = messages;
    filter->function = function;
    FilterList& list = FilterList::get();
    std::lock_guard<std::mutex> guard(list.lock);
    filter->id = list.next++;
    for (auto& entry : list.entries)
        if (!entry) {
            entry = std::move(filter);
            return;
        }
    list.entries.push_back(std::move(filter));
}

// Meant for filters already taken out of the list, with the lock not held. The function value can
// only be deleted through the component, but the messages reference is dropped even when the
// component is gone.
void release(guiFilter& filter) {
    if (filter.function != nullptr && pGUI != nullptr) pGUI->DeleteScriptValue(filter.function);
    filter.function = nullptr;
    if (filter.messages != nullptr) filter.messages->ReleaseRef();
    filter.messages = nullptr;
}

// What the loading thread needs to know of the filter at an index.
struct FilterRef {
    bool present = false;
    bool matching = false;
    std::uint64_t id = 0;
};

// An empty slot and the end of the list are told apart by more: with three entries and the middle
// one removed, index 1 gives present false but more true, and index 3 gives more false. The answer
// is a copy that points at nothing in the list.
FilterRef filterAt(std::size_t index, const sstring& path, bool* more) {
    FilterList& list = FilterList::get();
    std::lock_guard<std::mutex> guard(list.lock);
    FilterRef ref;
    *more = index < list.entries.size();
    if (!*more || !list.entries[index]) return ref;
    ref.present = true;
    ref.matching = matches(*list.entries[index], path);
    ref.id = list.entries[index]->id;
    return ref;
}

// Script thread: the filter of that number, or none once it was removed.
guiFilter* findFilter(std::uint64_t id) {
    // The pointer is used after the lock is dropped, so it is good only until the next removal,
    // which is script thread work too.
    FilterList& list = FilterList::get();
    std::lock_guard<std::mutex> guard(list.lock);
    for (auto& entry : list.entries)
        if (entry && entry->id == id) return entry.get();
    return nullptr;
}

PluginFormProp* formService() { return pGUI != nullptr ? pGUI->getFormProp() : nullptr; }

void assignForm(ScriptObject* form, const sstring& text) {
    if (PluginFormProp* service = formService(); service != nullptr && form != nullptr)
        service->AssignFormProperties(form, text);
}

void queryForm(ScriptObject* form, sstring& text) {
    if (PluginFormProp* service = formService(); service != nullptr && form != nullptr)
        service->QueryFormProperties(form, text);
}

std::u16string toUtf16(const sstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength());
}

sstring fromUtf16(const std::u16string& text) {
    if (text.empty()) return sstring();
    return sstring(reinterpret_cast<const unsigned short*>(text.c_str()), 0, static_cast<unsigned>(text.size()));
}

}  // namespace

// ---- registration ----

void guiFilter_add(const sstring& pattern, ScriptObject* messages) {
    // Taken before the entry can be seen in the list; release gives it back.
    if (messages != nullptr) messages->AddRef();
    add(pattern, messages, nullptr);
}

void guiFilter_add(const sstring& pattern, ScriptValue* function) {
    // The filter owns this value until release deletes it. Without a component or a value nothing
    // is registered.
    ScriptValue* copy = pGUI != nullptr ? pGUI->NewScriptValue() : nullptr;
    if (copy == nullptr) return;
    if (function != nullptr) copy->AssignFrom(*function);
    add(pattern, nullptr, copy);
}

void guiFilter_remove(const sstring& pattern) {
    // Matches are collected under the lock and released after it: dropping a reference can run
    // other code, and a call back into this list would wait for a lock its own thread holds. The
    // moved-from entries stay as empty slots, so a load in progress keeps its index.
    std::vector<std::unique_ptr<guiFilter>> removed;
    {
        FilterList& list = FilterList::get();
        std::lock_guard<std::mutex> guard(list.lock);
        for (auto& entry : list.entries)
            if (entry && entry->patternText == pattern) removed.push_back(std::move(entry));
    }
    for (auto& filter : removed) release(*filter);
}

void guiFilter_destroyAll() {
    std::vector<std::unique_ptr<guiFilter>> removed;
    {
        FilterList& list = FilterList::get();
        std::lock_guard<std::mutex> guard(list.lock);
        // Leaves a list of size zero, so a load in progress ends its walk at its next index.
        removed.swap(list.entries);
    }
    for (auto& filter : removed)
        if (filter) release(*filter);
}

unsigned guiFilter_count() {
    FilterList& list = FilterList::get();
    std::lock_guard<std::mutex> guard(list.lock);
    unsigned count = 0;
    for (const auto& entry : list.entries)
        if (entry) ++count;
    return count;
}

// ---- applying ----

sstring guiFilter_applyMessages(const sstring& text, ScriptObject* messages) {
    if (pGUI == nullptr || messages == nullptr) return text;
    ScriptValue* value = pGUI->NewScriptValue();
    ScriptArgs* args = pGUI->NewScriptArgs();
    sstring out = text;
    if (value != nullptr && args != nullptr) {
        // Turns a reference number into a key, so 12 asks getString for "AUTO12". An answer that
        // is not a string counts as not found.
        const auto lookup = [&](long number, std::u16string& replacement) {
            args->clear();
            args->push_back(sstring("AUTO") + sstring(std::to_string(number).c_str()));
            value->SetAsNull();
            (void)messages->CallMethod(sstring("getString"), *args, *value, false);
            if (!value->IsString()) return false;
            replacement = toUtf16(value->GetAsString());
            return true;
        };
        out = fromUtf16(page_filter::ReplaceMessageReferences(toUtf16(text), LONG_MAX, lookup));
    }
    pGUI->DeleteScriptArgs(args);
    pGUI->DeleteScriptValue(value);
    return out;
}

bool guiFilter_load(ScriptObject* page, const sstring& path, sstring& text, ScriptObject* session,
                    ScriptObject* form) {
    bool more = true;
    // The lock is not held between steps, so filters may come and go during the walk. With two
    // entries the body runs for 0, 1 and 2, and index 2 ends it.
    for (std::size_t index = 0; more; ++index) {
        const FilterRef ref = filterAt(index, path, &more);
        if (!ref.present || !ref.matching || pGUI == nullptr) continue;
        // What the filter is, and its work, are looked up again on the script
        // thread, where filters are removed.
        ScriptValue* function = nullptr;
        // A working copy: if the filter was removed in the meantime, changed stays false and text
        // is left alone.
        sstring working = text;
        bool changed = false;
        (void)pGUI->runOnScriptThread(
            page != nullptr ? page : session,
            [&] {
                guiFilter* filter = findFilter(ref.id);
                if (filter == nullptr) return;
                if (filter->messages != nullptr) {
                    working = guiFilter_applyMessages(working, filter->messages);
                    changed = true;
                }
                if (filter->function != nullptr) {
                    // The function is called after this closure has ended, when the filter may
                    // already be removed, so the call needs a copy of its own.
                    function = pGUI->NewScriptValue();
                    if (function != nullptr) function->AssignFrom(*filter->function);
                    assignForm(form, working);
                }
            },
            guiScriptWait::HoldToolkitEvents);
        if (function != nullptr) {
            const sstring answer = guiCallback_CallFilter(page, function, session, working);
            // An empty answer keeps the text as it was, so a filter function cannot blank a page
            // by returning nothing.
            if (answer.getLength() != 0) working = answer;
            changed = true;
            (void)pGUI->runOnScriptThread(
                page != nullptr ? page : session,
                [&] {
                    queryForm(form, working);
                    pGUI->DeleteScriptValue(function);
                },
                guiScriptWait::HoldToolkitEvents);
        }
        if (changed) text = working;
    }
    // Runs even when no filter matched, and after them all, so includes that a filter wrote into
    // the text are expanded too.
    guiFilter_ProcessSSI(page, session, form, text);
    return true;
}

void guiFilter_ProcessSSI(ScriptObject* page, ScriptObject* session, ScriptObject* form, sstring& text) {
    ScriptObject* script_target = page != nullptr ? page : session;
    const bool with_form = pGUI != nullptr && form != nullptr;
    // Called with true before the expansion, it passes the markup to the form and leaves it as it
    // is; called with false afterwards, it takes back the text the form query may have changed.
    // Without a form object both calls do nothing.
    const auto hand_over = [&](std::u16string& markup, bool out_of_text) {
        if (!with_form) return;
        sstring working = fromUtf16(markup);
        (void)pGUI->runOnScriptThread(
            script_target, [&] { out_of_text ? assignForm(form, working) : queryForm(form, working); },
            guiScriptWait::HoldToolkitEvents);
        if (!out_of_text) markup = toUtf16(working);
    };
    page_filter::IncludeCalls calls;
    calls.expand = [&](const page_filter::Include& include) -> std::optional<std::u16string> {
        const std::size_t event = page_filter::EventTextAt(include.value, page_filter::SchemeCase::AnyCase);
        // No answer at all, which is not the same as a handler that answers with empty text.
        if (event == std::u16string::npos) return std::nullopt;
        return toUtf16(guiCallback_CallFilter(page, fromUtf16(include.value.substr(event)), session));
    };
    calls.before = [&](std::u16string& markup) { hand_over(markup, true); };
    calls.after = [&](std::u16string& markup) { hand_over(markup, false); };
    calls.limit_reached = [] {
        guiLogError("guiFilter_ProcessSSI() - more than %u includes in one page; the rest are removed\n",
                    page_filter::kIncludeCallLimit);
    };
    std::u16string markup = toUtf16(text);
    page_filter::ExpandIncludes(markup, page_filter::IncludeWords::Optional, calls);
    text = fromUtf16(markup);
}
