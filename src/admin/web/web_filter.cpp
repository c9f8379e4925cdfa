// The output filters of a server core: message references, filter functions
// and exec includes. Every pass runs on the script thread (the serving pool
// thread waits), so catalogues, form properties and script functions are
// only ever touched there.
#include <algorithm>

#include "admin/web/web_server.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_formprop.h"

namespace {

// Not reachable by a client: the web server's own listeners.
bool IsPrivateEvent(const std::string& name) {
    return name == "WebCallbackEvent-Private" || name == "WebServeEvent-Private";
}

}  // namespace

bool webCallback_IsListening(ScriptObject* server, const std::string& eventText) {
    const std::string name = web::StripEventName(eventText);
    return !IsPrivateEvent(name) && server->isListeningForEvent(FromRequestText(name));
}

WebFilterList::Entry::~Entry() {
    if (function != nullptr) pWEB->DeleteScriptValue(function);
    if (messages != nullptr) messages->ReleaseRef();
}

WebFilterList::WebFilterList(WebCore* core) : core_(core), server_(core->GetServerObject()) {}

WebFilterList::~WebFilterList() { RemoveAll(); }

void WebFilterList::Place(std::shared_ptr<Entry> entry) {
    std::lock_guard<std::mutex> guard(lock_);
    auto free_slot = std::find(entries_.begin(), entries_.end(), nullptr);
    if (free_slot != entries_.end())
        *free_slot = std::move(entry);
    else
        entries_.push_back(std::move(entry));
}

void WebFilterList::Add(const sstring& pattern, ScriptValue* function) {
    auto entry = std::make_shared<Entry>();
    entry->text = pattern;
    entry->pattern = pattern;
    entry->function = pWEB->NewScriptValue();
    entry->function->AssignFrom(*function);
    Place(std::move(entry));
}

void WebFilterList::Add(const sstring& pattern, ScriptObject* messages) {
    auto entry = std::make_shared<Entry>();
    entry->text = pattern;
    entry->pattern = pattern;
    entry->messages = messages;
    if (messages != nullptr) messages->AddRef();
    Place(std::move(entry));
}

void WebFilterList::Remove(const sstring& pattern) {
    std::vector<std::shared_ptr<Entry>> gone;  // given back outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& slot : entries_)
        if (slot != nullptr && slot->text == pattern) gone.push_back(std::move(slot)), slot = nullptr;
}

void WebFilterList::RemoveAll() {
    std::vector<std::shared_ptr<Entry>> gone;
    std::lock_guard<std::mutex> guard(lock_);
    gone.swap(entries_);
}

bool WebFilterList::AnyApplies(const std::string& name) {
    const sstring subject = FromRequestText(name);
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) {
        return e != nullptr && e->text.getLength() != 0 && !(e->pattern != subject);
    });
}

// A pass holds the entry it applies: onLoad during the pass (from the filter
// function itself) frees nothing that the pass still uses.
std::shared_ptr<WebFilterList::Entry> WebFilterList::Slot(std::size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    if (index >= entries_.size()) return nullptr;
    return entries_[index] != nullptr ? entries_[index] : std::make_shared<Entry>();
}

std::u16string WebFilterList::FilterMessages(const std::u16string& text, ScriptObject* messages) {
    ScriptValue* value = pWEB->NewScriptValue();
    ScriptValue* result = pWEB->NewScriptValue();
    ScriptArgs* args = pWEB->NewScriptArgs();
    std::u16string out = web::FilterMessages(text, [&](long number, std::u16string& replacement) {
        value->SetAsString(FromRequestText("AUTO" + std::to_string(number)));
        args->clear();
        args->push_back(*value);
        result->SetAsNull();
        (void)messages->CallMethod(sstring("getString"), *args, *result, false);
        if (!result->IsString()) return false;
        replacement = ToUtf16(result->GetAsString(nullptr, nullptr));
        return true;
    });
    pWEB->DeleteScriptArgs(args);
    pWEB->DeleteScriptValue(result);
    pWEB->DeleteScriptValue(value);
    return out;
}

std::u16string WebFilterList::CallFunction(ScriptValue* function, ScriptObject* data, const std::u16string& text) {
    ScriptArgs* args = pWEB->NewScriptArgs();
    ScriptValue* value = pWEB->NewScriptValue();
    if (data != nullptr)
        value->SetAsObject(*data);
    else
        value->SetAsNull();
    args->push_back(*value);
    value->SetAsString(FromUtf16(text));
    args->push_back(*value);
    value->SetAsNull();
    (void)server_->CallMethod(*function, *args, *value, false);
    std::u16string out;
    if (value->IsString()) out = ToUtf16(value->GetAsString(nullptr, nullptr));
    pWEB->DeleteScriptValue(value);
    pWEB->DeleteScriptArgs(args);
    return out;
}

// A page that is no well-formed markup (any text file, a fragment) has no
// form fields to hand over: the markup parser's refusal leaves it as it is.
// A page without a word of a field or a name attribute changes no property
// either way, and is not parsed at all: the two parses and the rewrite of
// every pass step were most of a filtered page's time on the script thread.
void WebFilterList::AssignForm(ScriptObject* form, const std::u16string& text) {
    if (form == nullptr || pWEB->formPropService == nullptr || !web::MayHoldFormFields(text)) return;
    try {
        pWEB->formPropService->AssignFormProperties(form, FromUtf16(text));
    } catch (...) {
    }
}

void WebFilterList::QueryForm(ScriptObject* form, std::u16string& text) {
    if (form == nullptr || pWEB->formPropService == nullptr || !web::MayHoldFormFields(text)) return;
    sstring markup = FromUtf16(text);
    try {
        pWEB->formPropService->QueryFormProperties(form, markup);
    } catch (...) {
        return;
    }
    // the form object is done with either way; a page without fields keeps its text
    if (web::HoldsFieldTags(text)) text = ToUtf16(markup);
}

std::u16string WebFilterList::Filter(const std::string& name, const std::u16string& text, ScriptObject* data,
                                     ScriptObject* form) {
    std::u16string work = text;
    const sstring subject = FromRequestText(name);
    for (std::size_t index = 0;; ++index) {
        const std::shared_ptr<Entry> entry = Slot(index);
        if (entry == nullptr) break;
        // an empty pattern applies to no name
        if (entry->text.getLength() == 0 || entry->pattern != subject) continue;
        if (entry->messages != nullptr) work = FilterMessages(work, entry->messages);
        if (entry->function != nullptr) {
            AssignForm(form, work);
            std::u16string replaced = CallFunction(entry->function, data, work);
            if (!replaced.empty()) work = std::move(replaced);
            QueryForm(form, work);
        }
    }
    FilterSSI(work, data, form);
    return work;
}

void WebFilterList::FilterSSI(std::u16string& text, ScriptObject* data, ScriptObject* form) {
    page_filter::IncludeCalls calls;
    calls.expand = [&](const page_filter::Include& include) { return ExpandInclude(include.value, data); };
    calls.before = [form](std::u16string& page) { AssignForm(form, page); };
    calls.after = [form](std::u16string& page) { QueryForm(form, page); };
    calls.limit_reached = [] {
        pWEB->logError("WebFilter::ProcessSSI() - more than %u includes in one page; the rest are removed\n",
                       page_filter::kIncludeCallLimit);
    };
    page_filter::ExpandIncludes(text, page_filter::IncludeWords::Required, calls);
}

std::optional<std::u16string> WebFilterList::ExpandInclude(const std::u16string& include_value, ScriptObject* data) {
    const std::string value = web::Utf16ToUtf8(include_value);
    const std::size_t scheme = value.find("event://");
    if (scheme != std::string::npos) {
        const std::string event = value.substr(scheme + 8);
        if (webCallback_IsListening(server_, event))
            return web::Utf8ToUtf16(webCallback_CallEvent(server_, event, data));
        pWEB->logError("WebFilter::ProcessSSI() - no one listening for event %s\n", event.c_str());
        return std::nullopt;
    }
    if (!core_->IsExecutableUrl(value)) return std::nullopt;
    const std::size_t query = value.find('?');
    const std::string program = core_->UrlToFilename(value);
    if (program.empty()) return std::nullopt;
    std::string output;
    // A program that fails still ran: its include counts, and goes.
    if (!webCallback_CallProgram(program, query == std::string::npos ? std::string() : value.substr(query + 1),
                                 std::string(), output))
        return std::u16string();
    return web::DropProgramHead(web::Utf8ToUtf16(output));
}
