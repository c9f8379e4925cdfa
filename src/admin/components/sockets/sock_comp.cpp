/*
 * Implements a TCP socket for scripts that is either a connection or a listener, one at a time. A
 * receive thread turns reads into text in buffer_, from which lines go to a script handler through
 * queued events or to a caller waiting in ReceiveLine. A listen thread parks accepted connections
 * under tokens, and an event on the application thread makes a child socket for each. The threads
 * queue events rather than run script, and they only raise flags when a connection ends; closing
 * it is left to ReapEndedConnection or Disconnect.
 */
#include "admin/components/sockets/sock_comp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/components/sockets/hand_over.h"
#include "admin/components/sockets/socket_class.h"
#include "admin/platform/workspace/script_workspace.h"
#include "admin/components/frame/host_service.h"
#include "rez/script_interfaces.h"
#include "rez/services/script_line_calls.h"
#include "runtime/text/locales.h"
#include "runtime/threads/managed_thread.h"
#include "runtime/threads/timing.h"

namespace {

constexpr int kReceiveSize = 1023;
constexpr int kTelnetPort = 23;
constexpr int kListenBacklog = 128;
constexpr int kSocksReplySize = 8;
constexpr unsigned kEmfileBackOffMs = 100;
// The receive thread stops queueing at this many lines. It is tested before a block is added, so
// the total may go past it.
constexpr int kMostQueuedLines = 512;

// Resolves "host[:port]" ("" is localhost) to an IPv4 address; false when it cannot.
bool Resolve(const sstring& text, int port, sockaddr_in& address) {
    // A port in the text replaces the argument: "box:8080" with port 23 gives 8080. Digits are
    // read up to the first other character, and "box:" gives port 0.
    std::string host = text.c_str();
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = 0;
        for (std::size_t index = colon + 1; index < host.size() && std::isdigit(static_cast<unsigned char>(host[index]));
             ++index)
            port = port * 10 + (host[index] - '0');
        host.resize(colon);
    }
    if (host.empty()) host = "localhost";
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    // A leading digit means a numeric address, so a host name that starts with a digit is not
    // looked up.
    if (host[0] >= '0' && host[0] <= '9') {
        (void)stringtolongaddr(&address, host.c_str());
    } else {
        hostent entry{};
        char buffer[4096];
        int error = 0;
        hostent* found = gethostbyname_reentrant(host.c_str(), &entry, buffer, sizeof(buffer), &error);
        if (found != nullptr && found->h_addrtype == AF_INET && found->h_addr_list[0] != nullptr)
            std::memcpy(&address.sin_addr.s_addr, found->h_addr_list[0], 4);
    }
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address.sin_addr.s_addr != 0;
}

// Compares the name in lower case without '-' and '_', so "UTF-8" and "utf_8" both become "utf8".
bool DefaultCodesetIsUtf8() {
    char codeset[64] = {};
    Locale_GetDefaultCodeset(Locale_GetDefault(), codeset);
    std::string name;
    for (const char* c = codeset; *c != '\0'; ++c)
        if (*c != '-' && *c != '_') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    return name == "utf8";
}

// Bytes below 0x80 are the same code points in UTF-8: each is its unit, with
// no converter, no length to measure and no text in between.
bool IsAscii(std::string_view bytes) {
    for (const char byte : bytes)
        if (static_cast<unsigned char>(byte) >= 0x80) return false;
    return true;
}

// The buffer holds no NUL (a read is cut at its first), so the units are the
// whole text.
sstring FromUnits(const std::u16string& units) {
    return sstring(reinterpret_cast<const unsigned short*>(units.data()), 0, static_cast<unsigned>(units.size()));
}

// Holds the lock for a scope, so each early return inside it releases the lock too. It cannot be
// copied, as a copy would release twice.
class BufferLock {
public:
    explicit BufferLock(rmutex_t lock) : lock_(lock) { (void)rmutex_request(lock_); }
    ~BufferLock() { (void)rmutex_release(lock_); }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;

private:
    rmutex_t lock_;
};

// Runs on the application thread for each null event and closes a connection whose peer has ended
// it. For a live connection it does nothing.
void NullEventHandler(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue&) {
    if (side == nullptr) return;
    if (auto* comp = static_cast<SockComp*>(side->GetPrivateData())) comp->ReapEndedConnection();
}

// The event a thread queued for a handler: a marker stands for a handler value,
// which only the application thread may read.
void CallScriptEventHandler(LibManager& libs, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (side == nullptr || args.size() < 2) return;
    auto* comp = static_cast<SockComp*>(side->GetPrivateData());
    if (comp == nullptr) return;
    // owner, handler, socket, then the lines of one read as one text and their count
    const bool lines_block = args.size() == 5 && args[3]->IsString() && args[4]->IsInt();
    const int lines = lines_block ? args[4]->GetAsInt() : 0;
    // The lines are counted off before the handler is looked up, so the early returns below cannot
    // leave them in the count and hold the receive thread back for good.
    if (lines > 0) comp->LineEventTaken(lines);
    ScriptValue* handler = args[1];
    int marker = -1;
    if (handler->IsInt()) {
        marker = handler->GetAsInt();
        // handlers_ has three slots, so a marker outside 0 to 2 would index past them.
        if (marker < 0 || marker > 2) return;
    }
    if (!lines_block) {
        if (marker >= 0) {
            ScriptValue* value = comp->HandlerValue(static_cast<SockHandler>(marker));
            if (value == nullptr) return;
            handler->AssignFrom(*value);
        }
        return Socket_CallScript(args);
    }
    // Each line is its own handler call, in order, as if each had been queued
    // alone; a handler value is looked up again whenever a call changed it.
    unsigned seen = comp->HandlerGeneration() - 1;
    bool have_handler = marker < 0;
    const LineRefresh refresh = [&](ScriptValue& current) -> int {
        // No marker means the event carries the handler itself, as a name, so there is nothing to
        // look up again.
        if (marker < 0) return ScriptLineCalls::LINE_HANDLER_SAME;
        if (seen == comp->HandlerGeneration())
            return have_handler ? ScriptLineCalls::LINE_HANDLER_SAME : ScriptLineCalls::LINE_HANDLER_NONE;
        seen = comp->HandlerGeneration();
        ScriptValue* value = comp->HandlerValue(static_cast<SockHandler>(marker));
        // Remembered so that, while the generation stays the same, a missing handler is reported
        // again without another lookup.
        have_handler = value != nullptr;
        if (!have_handler) return ScriptLineCalls::LINE_HANDLER_NONE;
        current.AssignFrom(*value);
        return ScriptLineCalls::LINE_HANDLER_CHANGED;
    };
    Socket_CallScriptBlock(args, refresh, FindHostService<ScriptLineCalls>(libs, SCRIPT_LINE_CALLS_GUID));
}

// Declared ahead because StartListening registers it, while its body stands at the end with the
// rest of the child set-up.
void InitChildEventHandler(LibManager&, ScriptPrivate* side, ScriptObject* object, ScriptArgs& args, ScriptValue&);

}  // namespace

// The constructing thread is remembered as the one that may call script handlers directly; calls
// from other threads are queued. The reference taken on the owner is given back at the end of the
// destructor.
SockComp::SockComp(ScriptObject* owner)
    : owner_(owner),
      creating_thread_(pthread_self()),
      buffer_lock_(rmutex_create()),
      receiver_started_(pevent_create()),
      receiver_ended_(pevent_create()) {
    owner_->AddRef();
    carry_utf8_ = DefaultCodesetIsUtf8();
    // registered once here on the application thread; the threads only queue
    owner_->listen(sstring(kNullEvent), &NullEventHandler);
    owner_->listen(sstring(kCallScriptEvent), &CallScriptEventHandler);
}

SockComp::~SockComp() {
    // The order matters. Disconnect ends the listen thread first, so nothing can be added for this
    // listener after its pending connections are dropped. The lock and the events go last, as the
    // threads use them.
    Disconnect();
    HandOver_DropListener(this);
    ScriptEngine* engine = owner_->GetEngine();
    for (SockHandlerSlot& slot : handlers_)
        if (slot.value != nullptr && engine != nullptr) engine->DeleteScriptValue(slot.value);
    (void)rmutex_destroy(buffer_lock_);
    pevent_destroy(receiver_started_);
    pevent_destroy(receiver_ended_);
    owner_->ReleaseRef();
}

// Carries no data. It makes the application thread run NullEventHandler, and it gives a
// ReceiveLine that waits in dispatchOneEvent an event to return from, after which it looks at the
// buffer again.
void SockComp::PostNullEvent() {
    ScriptEngine* engine = owner_->GetEngine();
    if (engine == nullptr) return;
    ScriptArgs* none = engine->NewScriptArgs();
    if (none == nullptr) return;
    (void)owner_->triggerAsync(owner_, sstring(kNullEvent), *none);
    engine->DeleteScriptArgs(none);
}

// Read by the next Connect; an open connection is not affected. An empty host means connecting
// directly.
void SockComp::SetProxy(const sstring& host, int port) {
    proxy_host_ = host;
    proxy_port_ = port;
}

// A slot holds a name or a value, not both, so setting a name deletes the value. The lock is
// needed because the receive thread reads the slots as well.
void SockComp::SetHandlerName(SockHandler which, const sstring& name) {
    SockHandlerSlot& slot = handlers_[static_cast<int>(which)];
    BufferLock guard(buffer_lock_);
    // Tells a block of lines in progress that its handler may have changed; see the refresh in
    // CallScriptEventHandler.
    ++handler_generation_;
    if (slot.value != nullptr) {
        if (ScriptEngine* engine = owner_->GetEngine()) engine->DeleteScriptValue(slot.value);
        slot.value = nullptr;
    }
    slot.name = name;
}

void SockComp::SetHandlerValue(SockHandler which, const ScriptValue& value) {
    SockHandlerSlot& slot = handlers_[static_cast<int>(which)];
    ScriptEngine* engine = owner_->GetEngine();
    if (engine == nullptr) return;
    BufferLock guard(buffer_lock_);
    ++handler_generation_;
    // The slot's ScriptValue is made once and then reused for later values. If it cannot be made,
    // the function leaves before clearing the name, so a name set earlier stays in force.
    if (slot.value == nullptr) slot.value = engine->NewScriptValue();
    if (slot.value == nullptr) return;
    slot.value->AssignFrom(value);
    slot.name = sstring();
}

// Null when the slot is empty or holds a name. The slot keeps ownership of the value, and setting
// a name deletes it.
ScriptValue* SockComp::HandlerValue(SockHandler which) {
    BufferLock guard(buffer_lock_);
    return handlers_[static_cast<int>(which)].value;
}

// Does nothing when the slot is unset, as NewHandlerArgs then returns null. The script receives
// the socket object as its one argument; the owner and handler before it say whom to call.
void SockComp::CallHandler(SockHandler which) {
    ScriptEngine* engine = owner_->GetEngine();
    if (engine == nullptr) return;
    const bool here = pthread_equal(pthread_self(), creating_thread_) != 0;
    ScriptArgs* args = NewHandlerArgs(which, here);
    if (args == nullptr) return;
    args->push_back(*owner_);
    if (here)
        Socket_CallScript(*args);
    else
        (void)owner_->triggerAsync(owner_, sstring(kCallScriptEvent), *args);
    engine->DeleteScriptArgs(args);
}

// Builds the first two arguments, owner and handler; the caller adds the rest and must delete the
// list. Null means no engine, no list or no handler set.
ScriptArgs* SockComp::NewHandlerArgs(SockHandler which, bool here) {
    ScriptEngine* engine = owner_->GetEngine();
    ScriptArgs* args = engine != nullptr ? engine->NewScriptArgs() : nullptr;
    if (args == nullptr) return nullptr;
    BufferLock guard(buffer_lock_);
    const SockHandlerSlot& slot = handlers_[static_cast<int>(which)];
    if (!slot.IsSet()) {
        engine->DeleteScriptArgs(args);
        return nullptr;
    }
    args->push_back(*owner_);
    // A handler value goes into the list only on the creating thread. Other threads put the slot's
    // index there, an integer that CallScriptEventHandler exchanges for the value; a name is plain
    // text and can travel as it is.
    if (slot.value != nullptr && here)
        args->push_back(*slot.value);
    else if (slot.value != nullptr)
        args->push_back(static_cast<int>(which));
    else
        args->push_back(sstring(slot.name));
    return args;
}

void SockComp::CallHandlerLines(const sstring& block, int count) {
    ScriptEngine* engine = owner_->GetEngine();
    if (engine == nullptr) return;
    const bool here = pthread_equal(pthread_self(), creating_thread_) != 0;
    ScriptArgs* args = NewHandlerArgs(SockHandler::Receive, here);
    if (args == nullptr) return;
    // owner, handler, socket, the lines of one read with their line ends, and
    // how many there are: one event; the application thread still calls the
    // handler once per line
    args->push_back(*owner_);
    args->push_back(block);
    args->push_back(count);
    // Run at once, these lines are never queued and so are not counted. The list already holds the
    // handler itself, so the refresh has nothing to report.
    if (here) {
        Socket_CallScriptBlock(
            *args, [](ScriptValue&) { return int{ScriptLineCalls::LINE_HANDLER_SAME}; }, nullptr);
        engine->DeleteScriptArgs(args);
        return;
    }
    std::unique_lock<std::mutex> queued(queued_lock_);
    // Woken when half the queued lines are taken, or when the connection is
    // ended from the application thread; nothing else can change either.
    while (queued_lines_ >= kMostQueuedLines && connected_.load()) {
        waiting_.store(true);
        queued_taken_.wait(queued);
    }
    waiting_.store(false);
    // counted before it is queued, as it may be taken at once; queued
    // outside the lock, which the application thread takes for each event
    queued_lines_ += count;
    queued.unlock();
    // If the event could not be queued, nobody will take its lines, so they are counted off here.
    // Otherwise the total would stay too high and could block this thread later.
    if (!owner_->triggerAsync(owner_, sstring(kCallScriptEvent), *args)) LineEventTaken(count);
    engine->DeleteScriptArgs(args);
}

// Called by the application thread for each block it takes, and by the receive thread for a block
// it failed to queue.
void SockComp::LineEventTaken(int lines) {
    int left = 0;
    {
        std::lock_guard<std::mutex> queued(queued_lock_);
        // Clamped at zero, so the count cannot go negative and let more lines through than the
        // limit allows.
        queued_lines_ = queued_lines_ > lines ? queued_lines_ - lines : 0;
        left = queued_lines_;
    }
    // Only a receive thread at its limit waits for this; woken once half the
    // queued lines are taken, it queues a run of reads instead of one per wake-up.
    if (waiting_.load() && left <= kMostQueuedLines / 2) queued_taken_.notify_one();
}

// Asks a SOCKS 4 proxy to connect to the destination. The request is 8 fixed bytes and the user id
// "nobody" with its closing NUL, 7 more, which makes 15. Needs connection_ to be connected to the
// proxy already.
bool SockComp::SocksHandshake(const sockaddr_in& destination) {
    char request[15] = {4, 1};
    // Port and address are in network byte order in the sockaddr already, as the protocol wants
    // them, so they are copied without conversion.
    std::memcpy(request + 2, &destination.sin_port, 2);
    std::memcpy(request + 4, &destination.sin_addr.s_addr, 4);
    std::memcpy(request + 8, "nobody", 7);
    if (sockSend(connection_, request, sizeof(request), 0) <= 0) return false;
    // Exactly the reply's eight bytes: what the destination sends right after
    // the grant belongs to the script's lines.
    unsigned char reply[kSocksReplySize] = {};
    int received = 0;
    while (received < kSocksReplySize) {
        const int count = sockRecv(connection_, reinterpret_cast<char*>(reply) + received, kSocksReplySize - received, 0);
        if (count <= 0) break;
        received += count;
        // The first two bytes decide, so a refusal returns at once instead of waiting for the
        // other six.
        if (received >= 2 && (reply[0] != 0 || reply[1] != 90)) return false;
    }
    return received == kSocksReplySize && reply[0] == 0 && reply[1] == 90;
}

bool SockComp::Connect(const sstring& host, int port) {
    // A connection ended by its peer still holds its record and thread until it is reaped. Without
    // this step connection_ would be overwritten below and the old record lost.
    ReapEndedConnection();
    if (connected_.load() || listening_.load()) {
        std::fprintf(stderr, "SockComp::connect() - socket already busy\n");
        return false;
    }
    sockaddr_in destination{};
    if (!Resolve(host, port, destination)) {
        std::fprintf(stderr, "SockComp::connect() - unable to find server %s\n", host.c_str());
        return false;
    }
    connection_ = sockCreate(AF_INET, SOCK_STREAM, 0);
    if (connection_ == nullptr) {
        std::fprintf(stderr, "SockComp::connect() - unable to connect to server %s; error %ld\n", host.c_str(),
                     static_cast<long>(errno));
        return false;
    }
    // This is the destination even when a proxy is used, so the telnet filter in ReceiveLoop goes
    // by the real port and not the proxy's.
    remote_address_ = ntohl(destination.sin_addr.s_addr);
    remote_port_ = ntohs(destination.sin_port);
    if (proxy_host_.getLength() == 0) {
        // sockConnect returns 0 on failure, unlike connect(). The error is read before Disconnect,
        // which destroys the record that holds it.
        if (sockConnect(connection_, &destination) == 0) {
            std::fprintf(stderr, "SockComp::connect() - unable to connect to server %s; error %ld\n", host.c_str(),
                         static_cast<long>(sockGetLastError(connection_)));
            Disconnect();
            return false;
        }
    } else {
        sockaddr_in proxy{};
        if (!Resolve(proxy_host_, proxy_port_, proxy)) {
            std::fprintf(stderr, "SockComp::connect() - unable to find proxy server %s\n", proxy_host_.c_str());
            Disconnect();
            return false;
        }
        if (sockConnect(connection_, &proxy) == 0) {
            std::fprintf(stderr, "SockComp::connect() - unable to connect to proxy server %s; error %ld\n",
                         proxy_host_.c_str(), static_cast<long>(sockGetLastError(connection_)));
            Disconnect();
            return false;
        }
        if (!SocksHandshake(destination)) {
            std::fprintf(stderr, "SockComp::connect() - unable to handshake with proxy server %s\n",
                         proxy_host_.c_str());
            Disconnect();
            return false;
        }
    }
    // Set before the receive thread starts: at its end the thread takes a true flag to mean that
    // the peer closed. Set later, a peer that closes at once would go unnoticed.
    connected_.store(true);
    if (!StartReceiver()) {
        Disconnect();
        return false;
    }
    CallHandler(SockHandler::Connect);
    return true;
}

bool SockComp::StartReceiver() {
    {
        // Half a line, an open telnet command or carried bytes of an earlier connection must not
        // run into the new one.
        BufferLock guard(buffer_lock_);
        buffer_.clear();
        telnet_ = TelnetFilter();
        carry_ = Utf8Carry();
    }
    // Reset before the thread exists. A reset after the start could wipe out the thread's signal
    // and leave the wait below without an end.
    pevent_reset(receiver_started_);
    const int thread = pthread_create_managed(&SockComp::ReceiveThread, this);
    if (thread == -1) return false;
    receive_thread_.store(thread);
    (void)pevent_wait(receiver_started_);
    return true;
}

void SockComp::ReceiveThread(void* self) { static_cast<SockComp*>(self)->ReceiveLoop(); }

void SockComp::ReceiveLoop() {
    receive_thread_.store(managed_thread_self());
    pevent_reset(receiver_ended_);
    pevent_set(receiver_started_);
    char bytes[kReceiveSize + 1];
    for (;;) {
        const int count = sockRecv(connection_, bytes, kReceiveSize, 0);
        if (count <= 0) break;
        std::string_view piece(bytes, static_cast<std::size_t>(count));
        std::string stripped;
        // Telnet commands are removed before the cut at a NUL, because an option byte may itself
        // be 0 and would otherwise cut off the data after it.
        if (remote_port_ == kTelnetPort) {
            stripped = telnet_.Filter(piece);
            piece = stripped;
        }
        piece = ReceivedText_CutAtNul(piece);
        const std::string complete = carry_utf8_ ? carry_.Complete(piece) : std::string(piece);
        if (!complete.empty() && carry_utf8_ && IsAscii(complete)) {
            BufferLock guard(buffer_lock_);
            buffer_.append(complete.begin(), complete.end());
        } else if (!complete.empty()) {
            // The conversion is done before the lock is taken, so the application thread is not
            // kept from the buffer meanwhile.
            const sstring text(complete.c_str());
            const auto* units = reinterpret_cast<const char16_t*>(text.getUnicode());
            BufferLock guard(buffer_lock_);
            buffer_.append(units, text.getLength());
        }
        // Posted even when nothing was added, and ahead of HandOverLines, which can block at the
        // line limit.
        PostNullEvent();
        HandOverLines();
    }
    // Disconnect clears connected_ before it shuts the socket down, so a flag that is still set
    // means the end did not come from this side.
    if (connected_.load()) {
        // The peer ended it. Only the flags change here; the application thread
        // closes and destroys the record (ReapEndedConnection), so no send of
        // its own ever runs on a recycled record.
        peer_ended_.store(true);
        // peer_ended_ is raised first. Whoever sees connected_ false after a peer's close then
        // also finds the flag that lets ReapEndedConnection clean up.
        connected_.store(false);
        PostNullEvent();
    }
    // Reached whichever side ended the connection, so the script's disconnect handler is called in
    // both cases.
    CallHandler(SockHandler::Disconnect);
    pevent_set(receiver_ended_);
}

void SockComp::HandOverLines() {
    sstring block;
    int count = 0;
    {
        BufferLock guard(buffer_lock_);
        // Without a receive handler the text stays in the buffer, where ReceiveLine takes it line
        // by line.
        if (!handlers_[static_cast<int>(SockHandler::Receive)].IsSet()) return;
        // The complete lines go as one text, their line ends included, so the
        // application thread cuts them again exactly as here; one erase for all.
        const char16_t* text = buffer_.data();
        const std::size_t size = buffer_.size();
        std::size_t at = 0;
        // For "ab\r\ncd\nef" the position goes from 0 to 4 to 7 and count becomes 2. The block is
        // "ab\r\ncd\n", and "ef" stays until its line end arrives.
        for (std::size_t end; (end = ReceivedText_LineEnd(text, at, size)) != size; ++count)
            at = ReceivedText_PastLineEnd(text, end, size);
        if (count == 0) return;
        block = sstring(reinterpret_cast<const unsigned short*>(text), 0, static_cast<unsigned>(at));
        buffer_.erase(0, at);
    }
    // Called with the buffer lock released: the call may wait for the application thread to take
    // lines, and that thread needs the same lock to look up handlers.
    CallHandlerLines(block, count);
}

// Must not run on the receive thread, which it joins. The join is short, as a raised peer_ended_
// means the thread has left its receive loop and only has its last events to queue.
void SockComp::ReapEndedConnection() {
    if (!peer_ended_.load()) return;
    const int thread = receive_thread_.load();
    if (thread > 0) (void)pthread_join_managed(thread);
    receive_thread_.store(-1);
    peer_ended_.store(false);
    sockDisconnect(connection_);
    sockDestroy(connection_);
    connection_ = nullptr;
}

void SockComp::EndConnection() {
    if (connection_ == nullptr) return;
    // A close alone does not end a recv that waits on the descriptor: shut it
    // down, wait for the receive thread, then close.
    if (sockSocket(connection_) != -1) (void)shutdown(sockSocket(connection_), SHUT_RDWR);
    const int thread = receive_thread_.load();
    // A thread cannot join itself, so a call from the receive thread skips the wait.
    if (thread > 0 && thread != managed_thread_self()) {
        (void)pthread_join_managed(thread);
        receive_thread_.store(-1);
    }
    // Cleared so that a null event still in the queue does not try to reap the connection a second
    // time.
    peer_ended_.store(false);
    sockDisconnect(connection_);
    sockDestroy(connection_);
    connection_ = nullptr;
}

void SockComp::Disconnect() {
    PostNullEvent();
    // A listen thread that ended by itself has cleared listening_ but still has to be joined,
    // hence the second test. StopListening also destroys connection_, so EndConnection below then
    // finds nothing to do.
    if (listening_.load() || listen_thread_ != -1) StopListening();
    listening_.store(false);
    {
        // The flag changes under queued_lock_ so the receive thread cannot miss it between testing
        // its condition and starting to wait. It has to be woken before EndConnection, which joins
        // it and would otherwise hang.
        std::lock_guard<std::mutex> queued(queued_lock_);
        connected_.store(false);
    }
    queued_taken_.notify_all();
    EndConnection();
}

// Waits for a line while still dispatching events, so other handlers can run in the meantime.
// False means the connection ended, there is no workspace, or the application is quitting.
bool SockComp::ReceiveLine(sstring& line) {
    ScriptObject* workspace_object = owner_->GetEngine() != nullptr ? owner_->GetEngine()->GetWorkspaceObj() : nullptr;
    ScriptWorkspace* workspace = workspace_object != nullptr ? workspace_object->GetWorkspace() : nullptr;
    for (;;) {
        {
            // The lock covers only the look into the buffer. Held during dispatchOneEvent, it
            // would stop the receive thread from adding the text being waited for.
            BufferLock guard(buffer_lock_);
            std::u16string units;
            if (ReceivedText_TakeLine(buffer_, units)) {
                line = FromUnits(units);
                return true;
            }
        }
        // Tested after the buffer, so complete lines that came in before the connection ended are
        // still returned. A last piece without a line end is not.
        if (!connected_.load() || workspace == nullptr) return false;
        // A quit event taken here ends the wait: the application is ending.
        if (workspace->dispatchOneEvent() != 0) return false;
    }
}

bool SockComp::SendLine(const sstring& text) {
    ReapEndedConnection();
    if (!connected_.load() || connection_ == nullptr) {
        std::fprintf(stderr, "SockComp::sendLine() - socket not connected\n");
        return false;
    }
    sstring with_end(text);
    with_end += "\n";
    const char* bytes = with_end.c_str();
    // The length is that of the converted bytes, not of the text's characters, and includes the
    // added LF. A partial send counts as failure.
    const int length = static_cast<int>(std::strlen(bytes));
    return sockSend(connection_, bytes, length, 0) == length;
}

bool SockComp::StartListening(int port) {
    ReapEndedConnection();
    if (connected_.load() || listening_.load()) {
        std::fprintf(stderr, "SockComp::connect() - socket already busy\n");
        return false;
    }
    in_addr_t local = 0;
    // Falls back to the loopback address when the host's own cannot be found; the listener is then
    // reachable from this machine only.
    if (sockPackageGetLocalAddress(&local) == 0) local = htonl(INADDR_LOOPBACK);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = local;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connection_ = sockCreate(AF_INET, SOCK_STREAM, 0);
    listen_port_ = port;
    // Kept with the port so that StopListening can connect to this same listener and wake its
    // accept.
    local_address_ = ntohl(local);
    if (connection_ == nullptr) {
        std::fprintf(stderr, "SockComp::startListening() - failed to bind to port %ld; error %ld\n",
                     static_cast<long>(port), static_cast<long>(errno));
        return false;
    }
    if (sockBind(connection_, &address) == 0) {
        std::fprintf(stderr, "SockComp::startListening() - failed to bind to port %ld; error %ld\n",
                     static_cast<long>(port), static_cast<long>(sockGetLastError(connection_)));
        Disconnect();
        return false;
    }
    if (sockListen(connection_, kListenBacklog) == 0) {
        std::fprintf(stderr, "SockComp::startListening() - bound to %ld but failed to listen; error %ld\n",
                     static_cast<long>(port), static_cast<long>(sockGetLastError(connection_)));
        Disconnect();
        return false;
    }
    // Registered before the thread starts, so the event of the first accepted connection already
    // has its handler.
    owner_->listen(sstring(kInitChildEvent), &InitChildEventHandler);
    // Both flags are set before the thread starts. The thread clears listening_ when it ends; set
    // afterwards, the flag could stay true and StopListening would wait forever.
    listening_.store(true);
    accepting_.store(true);
    listen_thread_ = pthread_create_managed(&SockComp::ListenThread, this);
    if (listen_thread_ == -1) {
        // With the flag down and no thread, Disconnect skips StopListening and just closes the
        // bound socket.
        listening_.store(false);
        accepting_.store(false);
        Disconnect();
        return false;
    }
    return true;
}

void SockComp::ListenThread(void* self) { static_cast<SockComp*>(self)->ListenLoop(); }

void SockComp::ListenLoop() {
    ScriptEngine* engine = owner_->GetEngine();
    for (;;) {
        sockaddr_in peer{};
        SOCK* accepted = sockAccept(connection_, &peer);
        // The event carries only the token. The connection itself waits in the hand-over table
        // until the application thread makes a child for it.
        if (accepted != nullptr && accepting_.load()) {
            const int token = HandOver_Add(this, accepted);
            ScriptArgs* args = engine != nullptr ? engine->NewScriptArgs() : nullptr;
            if (token == 0 || args == nullptr) {
                sockDestroy(accepted);
                if (args != nullptr) engine->DeleteScriptArgs(args);
                continue;
            }
            args->push_back(token);
            (void)owner_->triggerAsync(owner_, sstring(kInitChildEvent), *args);
            engine->DeleteScriptArgs(args);
            continue;
        }
        if (accepted != nullptr) {  // the wake-up connection of StopListening
            sockDestroy(accepted);
            break;
        }
        if (accepting_.load() && sockGetLastError(connection_) == EMFILE) {
            (void)millisleep(kEmfileBackOffMs);  // descriptors may come back; do not spin
            continue;
        }
        break;
    }
    // StopListening polls this flag, then joins the thread, so the disconnect handler below is
    // queued before the component can go away.
    listening_.store(false);
    CallHandler(SockHandler::Disconnect);
}

void SockComp::StopListening() {
    if (!listening_.load() && listen_thread_ == -1) return;
    // Lowered before the wake-up connection is made, so ListenLoop takes that connection as the
    // signal to stop and not as a client.
    accepting_.store(false);
    SOCK* wake = sockCreate(AF_INET, SOCK_STREAM, 0);
    int woken = 0;
    if (wake != nullptr) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(local_address_);
        address.sin_port = htons(static_cast<std::uint16_t>(listen_port_));
        woken = sockConnect(wake, &address);
        sockDestroy(wake);
    }
    // No wake-up connection (none could be made, e.g. with every descriptor
    // taken, or it was refused): a shut-down listener ends the accept as well.
    if (woken == 0 && connection_ != nullptr) (void)shutdown(sockSocket(connection_), SHUT_RDWR);
    while (listening_.load()) (void)millisleep(100);
    // the thread may still be queueing its onDisconnect: it must be gone
    // before this component may be
    if (listen_thread_ != -1) (void)pthread_join_managed(listen_thread_);
    listen_thread_ = -1;
    // Only now is the thread gone, so nothing can still be in an accept on this record.
    sockDestroy(connection_);
    connection_ = nullptr;
}

// Makes this socket the child of a listener and takes over the accepted connection. Handlers and
// peer address are set before the receiver starts, because its thread reads both from the first
// read on.
void SockComp::InitFromParent(SockComp& parent, SOCK* connection) {
    connection_ = connection;
    connected_.store(true);
    ScriptEngine* engine = owner_->GetEngine();
    {
        // The parent's slots are read under the parent's lock, while the setters take this
        // object's own lock inside it. Values are assigned into slots of the child, so each side
        // deletes its own.
        BufferLock parent_guard(parent.buffer_lock_);
        for (int index = 0; index < 3; ++index) {
            const SockHandlerSlot& from = parent.handlers_[index];
            if (from.value != nullptr && engine != nullptr) {
                SetHandlerValue(static_cast<SockHandler>(index), *from.value);
            } else {
                SetHandlerName(static_cast<SockHandler>(index), from.name);
            }
        }
    }
    sockaddr_in peer{};
    if (sockGetRemoteAddress(connection_, &peer) == 1) {
        remote_address_ = ntohl(peer.sin_addr.s_addr);
        remote_port_ = ntohs(peer.sin_port);
    }
    if (!StartReceiver()) {
        Disconnect();
        return;
    }
    CallHandler(SockHandler::Connect);
}

namespace {

// Runs on the application thread for each accepted connection. It creates a Socket beside the
// listening one, under the same parent object, and passes it the token to collect its connection
// with.
void InitChildEventHandler(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue&) {
    if (args.size() != 1 || !args[0]->IsInt()) return;
    const int token = args[0]->GetAsInt();
    // The token is no longer pending, for instance because its listener went away and
    // HandOver_DropListener destroyed the connection, so no child is made.
    if (HandOver_Listener(token) == nullptr) return;
    ScriptObject* parent = object->GetParent();
    ScriptObject* child = parent != nullptr ? parent->create(sstring("Socket")) : nullptr;
    if (child == nullptr) {
        HandOverEntry entry;
        if (HandOver_Take(token, entry)) sockDestroy(entry.connection);
        std::fprintf(stderr, "SockComp::listenThread() - failed to create child object\n");
        return;
    }
    ScriptEngine* engine = object->GetEngine();
    ScriptArgs* call = engine->NewScriptArgs();
    ScriptValue* result = engine->NewScriptValue();
    if (call != nullptr && result != nullptr) {
        call->push_back(token);
        (void)child->CallMethod(sstring("onInitFromParent"), *call, *result, false);
    }
    if (call != nullptr) engine->DeleteScriptArgs(call);
    if (result != nullptr) engine->DeleteScriptValue(result);
    // a token the child did not take (it failed): its connection goes
    HandOverEntry left;
    // Taking removes the entry, so the connection has one owner: if the child took it, this finds
    // nothing and leaves it alone.
    if (HandOver_Take(token, left)) sockDestroy(left.connection);
}

}  // namespace
