// The script class "Socket": argument forms, the handler dispatcher and the
// cache of the components that "Comp.method" handlers name.
#include "admin/components/sockets/socket_class.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/sockets/hand_over.h"
#include "admin/components/sockets/received_text.h"
#include "admin/components/sockets/sock_comp.h"
#include "rez/script_interfaces.h"
#include "rez/services/script_line_calls.h"
#include "runtime/threads/pmutex.h"

namespace {

// Binds script calls on a Socket object to the SockComp kept as its private data, and runs the
// handlers scripts attach to it. The method functions check the argument form first, then forward
// to the component; one with no component does nothing or answers false. Queued events come back
// through Socket_CallScript, or for blocks of received lines through Socket_CallScriptBlock, and
// are called on the socket's parent or on a component named in the handler. Those named components
// sit in a cache shared under a lock, so SocketHandlers_Init has to run before such a handler can
// be found, and SocketHandlers_Shutdown ends its use.
constexpr int kDefaultPort = 23;
constexpr int kDefaultProxyPort = 1080;

// ---- the handler-component cache ----

pmutex_t cache_lock = nullptr;
// Maps a component name to an object on which AddRef was called when it was stored.
// SocketHandlers_Shutdown gives those references back.
std::map<std::string, ScriptObject*>* cache = nullptr;

// Decides whether the part before the dot in a handler name may be looked up as a component. A
// digit or '$' may not come first, so "a$1" passes while "1a" and the empty text fail. The casts
// matter because the ctype functions are undefined for negative char values.
bool IsIdentifier(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

// The cached object of a component, made by the target or its nearest ancestor
// that can make it.
ScriptObject* HandlerComponent(ScriptObject* target, const std::string& name) {
    // Before Init and after Shutdown there is no cache, and the handler is treated as having no
    // component.
    if (cache_lock == nullptr || cache == nullptr) return nullptr;
    (void)pmutex_request(cache_lock);
    // The lock covers only the map access and is released before create, so making a component
    // never runs while this lock is held.
    auto found = cache->find(name);
    ScriptObject* object = found != cache->end() ? found->second : nullptr;
    (void)pmutex_release(cache_lock);
    if (object != nullptr) return object;
    // Starts at the target itself and climbs the parents, stopping at the first one whose create
    // returns an object.
    for (ScriptObject* asked = target; asked != nullptr && object == nullptr; asked = asked->GetParent())
        object = asked->create(sstring(name.c_str()));
    if (object == nullptr) return nullptr;
    // The cache keeps the pointer beyond this call, so it needs a reference of its own.
    object->AddRef();
    (void)pmutex_request(cache_lock);
    (*cache)[name] = object;
    (void)pmutex_release(cache_lock);
    return object;
}

// ---- argument forms ----

SockComp* Comp(ScriptPrivate* side) { return side != nullptr ? static_cast<SockComp*>(side->GetPrivateData()) : nullptr; }

// (host) or (host, port) with a text host and an integer port.
bool HostForm(ScriptArgs& args, int default_port, sstring& host, int& port) {
    // The form is checked before anything is written, so a wrong count or type leaves host and
    // port as the caller set them. With one argument the port is default_port: ("h") passed by
    // ConnectMethod gives port 23, passed by SetProxy 1080.
    if (args.size() < 1 || args.size() > 2 || !args[0]->IsString()) return false;
    if (args.size() == 2 && !args[1]->IsInt()) return false;
    bool failed = false;
    host = args[0]->GetAsString(nullptr, &failed);
    port = args.size() == 2 ? args[1]->GetAsInt(&failed) : default_port;
    return !failed;
}

void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }

void Construct(LibManager&, ScriptPrivate* side, ScriptObject* self, ScriptArgs& args, ScriptValue&) {
    if (side == nullptr || self == nullptr) return;
    sstring host;
    int port = kDefaultPort;
    // No private data is set here, so Comp returns null for this object and its later method calls
    // fall through to their neutral outcome.
    if (args.size() != 0 && !HostForm(args, kDefaultPort, host, port)) return;  // an object that does nothing
    auto* comp = new SockComp(self);
    // Stored before Connect runs, so the component can already be found through the object while
    // connecting. A failed connect still leaves a usable component.
    side->SetPrivateData(comp);
    if (args.size() != 0) (void)comp->Connect(host, port);  // scripts test isConnected
}

void Destroy(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue&) {
    SockComp* comp = Comp(side);
    if (comp == nullptr) return;
    // Detached before the delete, so a call that arrives through the object meanwhile finds no
    // component instead of one being destroyed.
    side->SetPrivateData(nullptr);
    delete comp;
}

void SetProxy(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    SockComp* comp = Comp(side);
    sstring host;
    int port = kDefaultProxyPort;
    if (comp != nullptr && HostForm(args, kDefaultProxyPort, host, port)) comp->SetProxy(host, port);
}

void ConnectMethod(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // False is set first, so each early way out already has its answer.
    result.SetAsBool(false);
    SockComp* comp = Comp(side);
    sstring host;
    int port = kDefaultPort;
    if (comp != nullptr && HostForm(args, kDefaultPort, host, port)) result.SetAsBool(comp->Connect(host, port));
}

void DisconnectMethod(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (SockComp* comp = Comp(side); comp != nullptr && args.size() == 0) comp->Disconnect();
}

void IsConnected(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    SockComp* comp = Comp(side);
    // Reaping comes before connected() is read, and only for the correct argument form, so a
    // malformed call changes nothing.
    if (comp != nullptr && args.size() == 0) comp->ReapEndedConnection();
    result.SetAsBool(comp != nullptr && args.size() == 0 && comp->connected());
}

void StartListening(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    SockComp* comp = Comp(side);
    if (comp == nullptr || args.size() > 1 || (args.size() == 1 && !args[0]->IsInt())) return;
    bool failed = false;
    // Without an argument the port is 23. A failed conversion leaves the false set above and never
    // starts a listener.
    const int port = args.size() == 1 ? args[0]->GetAsInt(&failed) : kDefaultPort;
    if (!failed) result.SetAsBool(comp->StartListening(port));
}

void StopListening(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (SockComp* comp = Comp(side); comp != nullptr && args.size() == 0 && comp->listening()) comp->StopListening();
}

void IsListening(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    SockComp* comp = Comp(side);
    result.SetAsBool(comp != nullptr && args.size() == 0 && comp->listening());
}

void ReceiveLine(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    SockComp* comp = Comp(side);
    if (comp == nullptr || args.size() != 0) return;
    sstring line;
    // The result is written only when a line arrived. An empty line therefore gives an empty
    // string, while a connection that ended first leaves the result untouched, and a script can
    // tell them apart.
    if (comp->ReceiveLine(line)) result.SetAsString(line);
}

void SendLine(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    SockComp* comp = Comp(side);
    if (comp == nullptr || args.size() != 1 || !args[0]->IsString()) return;
    bool failed = false;
    const sstring text = args[0]->GetAsString(nullptr, &failed);
    if (!failed) result.SetAsBool(comp->SendLine(text));
}

// A template on the handler kind, because the method table takes plain function pointers and so
// needs a separate function for each kind. Text is stored as a name to resolve at call time;
// anything else is stored as the handler value itself.
template <SockHandler Which>
void OnHandler(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    SockComp* comp = Comp(side);
    if (comp == nullptr || args.size() != 1) return;
    if (args[0]->IsString())
        comp->SetHandlerName(Which, args[0]->GetAsString());
    else
        comp->SetHandlerValue(Which, *args[0]);
}

void OnInitFromParent(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    SockComp* comp = Comp(side);
    if (comp == nullptr || args.size() != 1 || !args[0]->IsInt()) return;
    // Tested before the hand-over entry is taken, so a component already in use does not take a
    // connection it cannot adopt.
    if (comp->connected() || comp->listening()) return;
    HandOverEntry entry;
    // The script argument is only an integer key; the listener and connection pointers come from
    // the entry found under it.
    if (!HandOver_Take(args[0]->GetAsInt(), entry)) return;
    comp->InitFromParent(*entry.listener, entry.connection);
}

void OnCallScript(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue&) { Socket_CallScript(args); }

// The methods that answer a boolean also pass NeutralFalse to their guard. The last two entries
// are not for ordinary script use: they are the targets of the component's own queued events.
const ComponentMethod kSocketMethods[] = {
    {"setProxy", &GuardedMethod<&SetProxy>, MethodScope::Instance},
    {"connect", &GuardedMethod<&ConnectMethod, &NeutralFalse>, MethodScope::Instance},
    {"disconnect", &GuardedMethod<&DisconnectMethod>, MethodScope::Instance},
    {"isConnected", &GuardedMethod<&IsConnected, &NeutralFalse>, MethodScope::Instance},
    {"startListening", &GuardedMethod<&StartListening, &NeutralFalse>, MethodScope::Instance},
    {"stopListening", &GuardedMethod<&StopListening>, MethodScope::Instance},
    {"isListening", &GuardedMethod<&IsListening, &NeutralFalse>, MethodScope::Instance},
    {"receiveLine", &GuardedMethod<&ReceiveLine>, MethodScope::Instance},
    {"sendLine", &GuardedMethod<&SendLine, &NeutralFalse>, MethodScope::Instance},
    {"onReceive", &GuardedMethod<&OnHandler<SockHandler::Receive>>, MethodScope::Instance},
    {"onConnect", &GuardedMethod<&OnHandler<SockHandler::Connect>>, MethodScope::Instance},
    {"onDisconnect", &GuardedMethod<&OnHandler<SockHandler::Disconnect>>, MethodScope::Instance},
    {"onInitFromParent", &GuardedMethod<&OnInitFromParent>, MethodScope::Instance},
    {"onCallScript", &GuardedMethod<&OnCallScript>, MethodScope::Instance},
};

}  // namespace

namespace {

// Calls one handler. A value that is not text is called directly on the target. Text is split at
// its first dot, then cut at the first parenthesis and trimmed: "Log.write (x)" gives component
// "Log" and method "write", and the "(x)" is dropped. A name without a dot is called on the
// target.
void CallHandlerOnce(ScriptObject* target, ScriptValue& handler, ScriptArgs& handler_args, ScriptValue& result) {
    if (!handler.IsString()) {
        (void)target->CallMethod(handler, handler_args, result, false);
        return;
    }
    // A name is a method name, never script text to evaluate.
    std::string name = handler.GetAsString().c_str();
    ScriptObject* called = target;
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
        const std::string component = name.substr(0, dot);
        name = name.substr(dot + 1);
        // A prefix that is not an identifier, including an empty one, is never handed to create;
        // called becomes null and the call below is skipped.
        called = IsIdentifier(component) ? HandlerComponent(target, component) : nullptr;
        if (called == nullptr) std::fprintf(stderr, "onCallScript() - failed to load component %s\n", component.c_str());
    }
    const std::size_t parenthesis = name.find('(');
    if (parenthesis != std::string::npos) name.resize(parenthesis);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (called != nullptr && !name.empty()) (void)called->CallMethod(sstring(name.c_str()), handler_args, result, false);
}

}  // namespace

namespace {

// Calls `call` with the socket's parent (the object its handlers belong to) and a
// fresh argument list and result from the socket's engine, let go of afterwards.
void WithHandlerCall(ScriptArgs& args,
                     const std::function<void(ScriptObject& target, ScriptArgs& handler_args, ScriptValue& result)>& call) {
    // Callers must have checked that args[0] is an object, since it is read here without a test.
    ScriptObject* owner = args[0]->GetAsObject();
    ScriptObject* target = owner != nullptr ? owner->GetParent() : nullptr;
    ScriptEngine* engine = owner != nullptr ? owner->GetEngine() : nullptr;
    if (target == nullptr || engine == nullptr) return;
    ScriptArgs* handler_args = engine->NewScriptArgs();
    ScriptValue* result = engine->NewScriptValue();
    // The call needs both objects, but each is deleted on its own below, so if only one could be
    // made it is still given back.
    if (handler_args != nullptr && result != nullptr) call(*target, *handler_args, *result);
    if (handler_args != nullptr) engine->DeleteScriptArgs(handler_args);
    if (result != nullptr) engine->DeleteScriptValue(result);
}

}  // namespace

void Socket_CallScript(ScriptArgs& args) {
    if (args.size() < 2 || !args[0]->IsObject()) return;
    WithHandlerCall(args, [&](ScriptObject& target, ScriptArgs& handler_args, ScriptValue& result) {
        // The first two arguments are the socket and the handler; the rest become the handler's
        // arguments. Three arguments in all thus give the handler one.
        for (int index = 2; index < args.size(); ++index) handler_args.push_back(*args[index]);
        CallHandlerOnce(&target, *args[1], handler_args, result);
    });
}

namespace {

// Plain function the host can call back for each line; the untyped pointer is the LineRefresh
// passed along with it.
int CheckLine(void* refresh, ScriptValue& handler) { return (*static_cast<const LineRefresh*>(refresh))(handler); }

// false: the host called nothing (an object or value it does not know), so the
// generic path takes the lines
bool CallLinesThroughHost(ScriptLineCalls& line_calls, ScriptArgs& args, const LineRefresh& refresh) {
    ScriptObject* owner = args[0]->GetAsObject();
    ScriptObject* target = owner != nullptr ? owner->GetParent() : nullptr;
    // Reported as handled, because the generic path would find no target either.
    if (target == nullptr || owner->GetEngine() == nullptr) return true;  // no handler's object: no call
    const sstring block = args[3]->GetAsString();
    const unsigned short* units = block.getUnicode();
    const auto* text = reinterpret_cast<const char16_t*>(units);
    const std::size_t size = text != nullptr ? block.getLength() : 0;
    std::vector<ScriptLineSpan> lines;
    // The count in args[4] only sizes the reservation; the spans come from scanning the text. A
    // negative count is raised to 0, as the cast would turn it into a huge size.
    lines.reserve(static_cast<std::size_t>(std::max(0, args[4]->GetAsInt())));
    // Collects spans without their line ends, and stops when no further end is found, so an
    // unfinished tail is not delivered. If a newline ends a line, "ab\ncd\n" gives the spans (0,
    // 2) and (3, 2).
    for (std::size_t at = 0, end; at < size && (end = ReceivedText_LineEnd(text, at, size)) != size;) {
        lines.push_back({static_cast<unsigned>(at), static_cast<unsigned>(end - at)});
        at = ReceivedText_PastLineEnd(text, end, size);
    }
    const LineRefresh* parameter = &refresh;
    // The host gets pointers into block and lines, which are valid only until this function
    // returns. The const_cast only fits the untyped parameter; CheckLine restores the const.
    return line_calls.CallForEachLine(target, *args[1], *args[2], units, static_cast<unsigned>(size), lines.data(),
                                      static_cast<int>(lines.size()), &CheckLine,
                                      const_cast<LineRefresh*>(parameter)) >= 0;
}

}  // namespace

void Socket_CallScriptBlock(ScriptArgs& args, const LineRefresh& refresh, ScriptLineCalls* line_calls) {
    if (args.size() != 5 || !args[0]->IsObject()) return;
    // A handler given as text skips the host, since its name still has to be split and its
    // component looked up by CallHandlerOnce.
    if (line_calls != nullptr && !args[1]->IsString() && CallLinesThroughHost(*line_calls, args, refresh)) return;
    WithHandlerCall(args, [&](ScriptObject& target, ScriptArgs& handler_args, ScriptValue& result) {
        const sstring block = args[3]->GetAsString();
        const auto* text = reinterpret_cast<const char16_t*>(block.getUnicode());
        const std::size_t size = text != nullptr ? block.getLength() : 0;
        handler_args.push_back(*args[2]);
        handler_args.push_back(sstring());
        // One argument list serves the whole block: slot 0 keeps args[2], and slot 1 is
        // overwritten with each line.
        ScriptValue& line_value = *handler_args[1];
        static const unsigned short kEmpty[1] = {0};
        sstring line;  // kept, so its buffer serves every line
        for (std::size_t at = 0, end; at < size && (end = ReceivedText_LineEnd(text, at, size)) != size;) {
            line.set(kEmpty);
            line.set(block.getUnicode(), static_cast<unsigned>(at), static_cast<unsigned>(end - at));
            // The position moves on before the handler check, so a skipped line cannot be scanned
            // again.
            at = ReceivedText_PastLineEnd(text, end, size);
            // Asked before every line, because the handler called for the previous line may have
            // changed or removed it. With none set, only this line is skipped; the loop goes on
            // and asks again for the next.
            if (refresh(*args[1]) == ScriptLineCalls::LINE_HANDLER_NONE) continue;
            line_value.SetAsString(line);
            // Clears what the previous line's handler returned, as the result object is reused.
            result.SetAsNull();
            CallHandlerOnce(&target, *args[1], handler_args, result);
        }
    });
}

bool Socket_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    (void)scriptClass->SetConstructor(&GuardedMethod<&Construct>);
    (void)scriptClass->SetDestructor(&GuardedMethod<&Destroy>);
    return ComponentFrame_AddMethods(scriptClass, kSocketMethods);
}

// May be called again without harm, since each part is made only when missing. Only the lock is
// tested at the end, because plain new throws instead of returning null.
bool SocketHandlers_Init() {
    if (cache_lock == nullptr) cache_lock = pmutex_create();
    if (cache == nullptr) cache = new std::map<std::string, ScriptObject*>();
    return cache_lock != nullptr;
}

// Gives back the cached references, then the lock. The map is torn down without taking the lock,
// so no handler lookup may be running. Resetting both pointers makes later lookups find nothing
// and lets Init build them anew.
void SocketHandlers_Shutdown() {
    if (cache != nullptr) {
        for (auto& entry : *cache) entry.second->ReleaseRef();
        delete cache;
        cache = nullptr;
    }
    (void)pmutex_destroy(cache_lock);
    cache_lock = nullptr;
}
