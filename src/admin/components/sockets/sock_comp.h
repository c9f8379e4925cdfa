#pragma once
// SockComp: the private data of one Socket script object. It connects (directly
// or through a SOCKS 4 proxy), receives on a thread of its own, listens on a
// thread of its own, and reaches script handlers only through private events
// queued on its object, which the application thread runs.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "admin/components/sockets/received_text.h"
#include "admin/components/socklib/sock.h"
#include "runtime/text/sstring.h"
#include "runtime/threads/pevent.h"
#include "runtime/threads/rmutex.h"

class ScriptObject;
class ScriptValue;
class ScriptArgs;

// The handlers a Socket has, in the order of the marker that stands for a
// handler value in an event queued by a thread.
enum class SockHandler : int { Connect = 0, Receive = 1, Disconnect = 2 };

struct SockHandlerSlot {
    sstring name;                 // empty: none
    ScriptValue* value = nullptr;  // a function, or none
    bool IsSet() const { return name.getLength() != 0 || value != nullptr; }
};

class SockComp {
public:
    static constexpr char kNullEvent[] = "nullEvent_private";
    static constexpr char kCallScriptEvent[] = "SockComp_onCallScript";
    static constexpr char kInitChildEvent[] = "SockComp_initChild";

    explicit SockComp(ScriptObject* owner);
    ~SockComp();
    SockComp(const SockComp&) = delete;
    SockComp& operator=(const SockComp&) = delete;

    bool Connect(const sstring& host, int port);
    void Disconnect();
    bool StartListening(int port);
    void StopListening();
    // A complete line, waiting (and dispatching the application's events) while
    // none is there and the connection lasts; false when it ended first.
    bool ReceiveLine(sstring& line);
    bool SendLine(const sstring& text);
    void SetProxy(const sstring& host, int port);
    void SetHandlerName(SockHandler which, const sstring& name);
    void SetHandlerValue(SockHandler which, const ScriptValue& value);
    // Takes over an accepted connection of a listening component.
    void InitFromParent(SockComp& parent, SOCK* connection);
    // The application thread closes what the receive thread left after the peer
    // closed: the record is never destroyed under a send of this thread.
    void ReapEndedConnection();

    bool connected() const { return connected_.load(); }
    bool listening() const { return listening_.load(); }
    ScriptObject* owner() const { return owner_; }
    // The handler value for a marker, read on the application thread.
    ScriptValue* HandlerValue(SockHandler which);
    // A queued line event with that many lines reached the application thread.
    void LineEventTaken(int lines = 1);
    // Changes whenever a handler is set (application thread).
    unsigned HandlerGeneration() const { return handler_generation_.load(); }

private:
    static void ReceiveThread(void* self);
    static void ListenThread(void* self);
    void ReceiveLoop();
    void ListenLoop();
    bool StartReceiver();
    void HandOverLines();
    void CallHandler(SockHandler which);
    // The complete lines of one read (line ends included) to onReceive.
    void CallHandlerLines(const sstring& block, int count);
    // owner and handler (or its marker off the creating thread); NULL when unset
    ScriptArgs* NewHandlerArgs(SockHandler which, bool here);
    void PostNullEvent();
    bool SocksHandshake(const sockaddr_in& destination);
    void EndConnection();

    ScriptObject* owner_;
    pthread_t creating_thread_;
    std::atomic<int> receive_thread_{-1};
    int listen_thread_ = -1;
    SOCK* connection_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> peer_ended_{false};
    sstring proxy_host_;
    int proxy_port_ = SOCKS_PROXY_PORT;
    int remote_port_ = 0;
    std::uint32_t remote_address_ = 0;
    std::atomic<bool> listening_{false};
    std::atomic<bool> accepting_{false};
    int listen_port_ = 0;
    std::uint32_t local_address_ = 0;
    rmutex_t buffer_lock_;
    std::u16string buffer_;
    TelnetFilter telnet_;
    Utf8Carry carry_;
    bool carry_utf8_ = false;
    pevent_t receiver_started_;
    pevent_t receiver_ended_;
    // Line events queued by the receive thread and not yet dispatched: the
    // thread waits while too many are, so a fast peer fills the connection's
    // buffers instead of the application's queue.
    std::mutex queued_lock_;
    std::condition_variable queued_taken_;
    int queued_lines_ = 0;
    std::atomic<bool> waiting_{false};  // the receive thread waits on queued_taken_
    std::atomic<unsigned> handler_generation_{0};
    SockHandlerSlot handlers_[3];
};
