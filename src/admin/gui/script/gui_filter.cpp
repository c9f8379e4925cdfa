#include "admin/gui/script/gui_filter.h"

#include <cstring>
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
#include "runtime/text/istring.h"

namespace {

struct guiFilter {
    std::uint64_t id = 0;
    Expr pattern;
    sstring patternText;
    ScriptValue* function = nullptr;
    ScriptObject* messages = nullptr;
};

struct FilterList {
    std::mutex lock;
    // Removed filters leave an empty entry that the next registration takes.
    std::vector<std::unique_ptr<guiFilter>> entries;
    std::uint64_t next = 1;

    static FilterList& get() {
        static auto* instance = new FilterList();
        return *instance;
    }
};

bool matches(const guiFilter& filter, const sstring& path) {
    if (filter.patternText.getLength() == 0) return false;
    if (filter.patternText == "*") return true;
    return filter.pattern == path;
}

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

bool isBlank(unsigned short unit) { return unit == ' ' || unit == '\t'; }

unsigned skipBlanks(const sstring& text, unsigned at) {
    while (at < text.getLength() && isBlank(text[at])) ++at;
    return at;
}

// True when the word (lower case) stands at the position, in any case.
bool wordAt(const sstring& text, unsigned at, const char* word) {
    const sstring candidate = text.subString(at, static_cast<unsigned>(std::strlen(word)));
    return istring(candidate) == word;
}

// Where the word (lower case) first stands in the text, in any case.
unsigned findWord(const sstring& text, const char* word) {
    const auto length = static_cast<unsigned>(std::strlen(word));
    for (unsigned at = 0; at + length <= text.getLength(); ++at)
        if (wordAt(text, at, word)) return at;
    return sstring::npos;
}

}  // namespace

// ---- registration ----

void guiFilter_add(const sstring& pattern, ScriptObject* messages) {
    if (messages != nullptr) messages->AddRef();
    add(pattern, messages, nullptr);
}

void guiFilter_add(const sstring& pattern, ScriptValue* function) {
    ScriptValue* copy = pGUI != nullptr ? pGUI->NewScriptValue() : nullptr;
    if (copy == nullptr) return;
    if (function != nullptr) copy->AssignFrom(*function);
    add(pattern, nullptr, copy);
}

void guiFilter_remove(const sstring& pattern) {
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
        unsigned at = 0;
        while ((at = out.find(static_cast<unsigned short>('@'), at)) != sstring::npos) {
            unsigned end = at + 1;
            while (end < out.getLength() && out[end] >= '0' && out[end] <= '9') ++end;
            if (end == at + 1) {
                ++at;
                continue;
            }
            // The number without leading zeros; digits past the range of a long
            // keep their last value rather than wrap.
            unsigned long long number = 0;
            for (unsigned i = at + 1; i < end; ++i) {
                const unsigned long long next = number * 10 + (out[i] - '0');
                if (next / 10 != number) break;
                number = next;
            }
            args->clear();
            args->push_back(sstring("AUTO") + sstring(std::to_string(number).c_str()));
            value->SetAsNull();
            (void)messages->CallMethod(sstring("getString"), *args, *value, false);
            if (!value->IsString()) {
                ++at;
                continue;
            }
            const sstring replacement = value->GetAsString();
            out = out.subString(0, at) + replacement + out.subString(end);
            at += replacement.getLength();
        }
    }
    pGUI->DeleteScriptArgs(args);
    pGUI->DeleteScriptValue(value);
    return out;
}

bool guiFilter_load(ScriptObject* page, const sstring& path, sstring& text, ScriptObject* session,
                    ScriptObject* form) {
    bool more = true;
    for (std::size_t index = 0; more; ++index) {
        const FilterRef ref = filterAt(index, path, &more);
        if (!ref.present || !ref.matching || pGUI == nullptr) continue;
        // What the filter is, and its work, are looked up again on the script
        // thread, where filters are removed.
        ScriptValue* function = nullptr;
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
                    function = pGUI->NewScriptValue();
                    if (function != nullptr) function->AssignFrom(*filter->function);
                    assignForm(form, working);
                }
            },
            guiScriptWait::HoldToolkitEvents);
        if (function != nullptr) {
            const sstring answer = guiCallback_CallFilter(page, function, session, working);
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
    unsigned calls = 0;
    while (guiFilter_ProcessSSI(page, session, form, text, &calls)) {
    }
    return true;
}

bool guiFilter_ProcessSSI(ScriptObject* page, ScriptObject* session, ScriptObject* form, sstring& text,
                          unsigned* calls) {
    const sstring opening("<!--#");
    const sstring closing("-->");
    unsigned from = 0;
    for (;;) {
        const unsigned start = text.find(opening, from);
        if (start == sstring::npos) return false;
        const unsigned close = text.find(closing, start);
        if (close == sstring::npos) return false;
        unsigned at = skipBlanks(text, start + opening.getLength());
        if (wordAt(text, at, "exec")) at = skipBlanks(text, at + 4);
        if (wordAt(text, at, "cgi")) at = skipBlanks(text, at + 3);
        if (at >= text.getLength() || text[at] != '=') {
            from = start + 1;
            continue;
        }
        at = skipBlanks(text, at + 1);
        sstring value;
        if (at < text.getLength() && (text[at] == '"' || text[at] == '\'')) {
            const unsigned end = text.find(text[at], at + 1);
            value = text.subString(at + 1, end == sstring::npos ? sstring::npos : end - at - 1);
        } else {
            unsigned end = at;
            while (end < text.getLength() && !isBlank(text[end])) ++end;
            value = text.subString(at, end - at);
        }
        sstring replacement;
        const unsigned scheme = findWord(value, "event://");
        const bool event = scheme != sstring::npos;
        const bool allowed = event && *calls < kGuiIncludeCallLimit;
        if (event && !allowed && *calls == kGuiIncludeCallLimit) {
            guiLogError("guiFilter_ProcessSSI() - more than %u includes in one page; the rest are removed\n",
                        kGuiIncludeCallLimit);
            ++*calls;
        }
        if (pGUI != nullptr && form != nullptr)
            (void)pGUI->runOnScriptThread(page != nullptr ? page : session, [&] { assignForm(form, text); },
                                          guiScriptWait::HoldToolkitEvents);
        if (allowed) {
            ++*calls;
            replacement = guiCallback_CallFilter(page, value.subString(scheme + 8), session);
        }
        text = text.subString(0, start) + replacement + text.subString(close + closing.getLength());
        if (pGUI != nullptr && form != nullptr)
            (void)pGUI->runOnScriptThread(page != nullptr ? page : session, [&] { queryForm(form, text); },
                                          guiScriptWait::HoldToolkitEvents);
        return true;
    }
}
