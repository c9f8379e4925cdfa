#pragma once
// The web server's objects: the component object (pWEB), a server core per
// WebServer script object with its URL map, file cache and listeners, the
// browser sessions, and the connections served on the worker pool.
//
// Engine objects are touched only on the script thread. Pool threads resolve
// URLs, read files and write responses themselves; a request that needs script
// code (an event) is queued to the script thread, which also makes a
// session's data and form objects the first time a handler needs them.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "admin/web/web_settings.h"
#include "admin/web/web_text.h"
#include "runtime/regex/expr.h"
#include "runtime/text/sstring.h"

class LibManager;
class ScriptArgs;
class ScriptEngine;
class ScriptGlobalVFS;
class ScriptObject;
class ScriptPrivate;
class ScriptValue;
class ScriptWorkspace;
class PluginFormProp;
class PluginLoadFile;
class PluginPlatform;
class ScriptThreadCalls;
struct SOCK;
struct SSLSESSIONENV;

class WebCore;
class WebConnection;

class webComponent {
public:
    explicit webComponent(LibManager& libs);
    ~webComponent();

    ScriptEngine* engine = nullptr;
    PluginLoadFile* loadFileService = nullptr;
    PluginFormProp* formPropService = nullptr;
    PluginPlatform* platformService = nullptr;
    ScriptThreadCalls* scriptCalls = nullptr;  // the bridge by which pool threads run script work
    pthread_t scriptThread{};

    bool OnScriptThread() const { return pthread_equal(pthread_self(), scriptThread) != 0; }
    ScriptArgs* NewScriptArgs();
    ScriptValue* NewScriptValue();
    ScriptObject* NewScriptObject();
    void DeleteScriptArgs(ScriptArgs* args);
    void DeleteScriptValue(ScriptValue* value);
    // Gives back a session object; off the script thread it waits for the next
    // visit of the script thread (FreeDeferred).
    void ReleaseSessionObject(ScriptObject* object);
    void FreeDeferred();
    // Script thread, at the start of a visit (never inside a destructor, which
    // a collection may be running): once many session objects were given back
    // since the last time, asks the workspace for a collection. The engine
    // does not count what the host keeps beside each object, so a flood of
    // one-request sessions would otherwise hold their objects, and the
    // application's state on them, for good.
    void CollectGivenBack(ScriptWorkspace* workspace);
    static constexpr std::size_t kCollectAfterObjects = 2048;  // a thousand sessions
    void logError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Live server cores, so that Shutdown can close their ports first.
    std::mutex coresLock;
    std::vector<WebCore*> cores;

private:
    std::mutex deferredLock;
    std::vector<ScriptObject*> deferred;
    std::size_t givenBack_ = 0;  // script thread only
};

extern webComponent* pWEB;

// Script texts to request texts and back.
std::string ToRequestText(const sstring& text);  // UTF-8
sstring FromRequestText(const std::string& text);  // one character per byte
sstring FromUtf16(const std::u16string& text);
std::u16string ToUtf16(const sstring& text);

class WebCache {
public:
    WebCache(ScriptObject* server, ScriptGlobalVFS* vfs);
    ~WebCache();
    static constexpr std::size_t kMaxEntries = 1000;

    // What serving a cached file needs, made once when the file is read: the
    // bytes, the type from the name, and for a text file its decoded text and
    // the whole answer sent when no filter and no session rewriting apply.
    // Shared, so a request writes it after the cache's lock is released.
    struct File {
        std::string bytes;
        std::string type;
        bool text = false;
        std::u16string decoded;  // text files only
        bool hasInclude = false;
        std::string plainAnswer;  // text files: head and the minimally rewritten body
        std::string binaryHead;   // other files: the head before the bytes
    };

    bool DoesFileExist(const std::string& path);
    bool LoadFile(const std::string& path, std::u16string& text);
    bool LoadFile(const std::string& path, std::shared_ptr<const File>& file);
    void DiscardAll();
    std::size_t Count();
    // The clock of expiry; tests under a faked clock read the same time().
    static long Now();

private:
    struct Entry {
        std::string path;
        std::shared_ptr<const File> file;
        int expiryKind = 1;  // 1: expires at expiry; 2: reloaded at the next use
        long expiry = 0;
        bool served = false;
    };
    Entry* LoadCache(const std::string& path, bool use);
    bool ReadBytes(const std::string& path, std::string& bytes);

    std::recursive_mutex lock_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
    ScriptObject* server_;
    ScriptGlobalVFS* vfs_;
};

class WebSession {
public:
    static constexpr std::size_t kMaxSessions = 10000;
    static constexpr long kIdleSeconds = 3600;

    // The session found or made is in use until Release: no expiry or
    // eviction ends it meanwhile.
    static WebSession* FindOrCreate(WebCore* core, std::string& url, int* created);
    // With destroy, the session also ends (as Destroy), in one pass under the lock.
    static void Release(WebSession* session, bool destroy = false);
    static void Destroy(WebSession* session);
    static void DestroyAll(WebCore* core);  // NULL: every session
    static void DestroyOld();
    static std::size_t Count();

    std::uint32_t Id() const { return id_; }
    WebCore* Core() const { return core_; }
    void ModifyOutbound(std::u16string& text) const { web::ModifyOutbound(text, id_); }
    // Script thread only: the data and form objects, made on first use.
    ScriptObject* GetDataObject();
    ScriptObject* GetFormObject();

private:
    WebSession(WebCore* core, std::uint32_t id);
    ~WebSession();
    static std::vector<WebSession*>::iterator RoomMaker(std::vector<WebSession*>& table);
    std::uint32_t id_;
    long lastUsed_ = 0;
    int inUse_ = 0;  // under the table's lock
    // A later request named it (under the table's lock): a browser follows its
    // links, so a flood of new sessions never makes room by ending it.
    bool named_ = false;
    WebCore* core_;
    ScriptObject* data_ = nullptr;
    ScriptObject* form_ = nullptr;
};

class WebListen;

// The output filters of one server core, in slot order. Script thread only,
// apart from Empty; a pass holds each entry it applies, so onLoad from a
// filter function never frees what the pass still uses.
class WebFilterList {
public:
    explicit WebFilterList(WebCore* core);
    ~WebFilterList();
    void Add(const sstring& pattern, ScriptValue* function);
    void Add(const sstring& pattern, ScriptObject* messages);
    void Remove(const sstring& pattern);
    void RemoveAll();
    // Whether an entry's pattern applies to the name (read under the list's
    // lock: patterns never change once added, and matching changes nothing).
    bool AnyApplies(const std::string& name);
    std::u16string Filter(const std::string& name, const std::u16string& text, ScriptObject* data, ScriptObject* form);
    // Expands the text's includes (page_filter::ExpandIncludes) with the server's
    // handlers and mapped programs.
    void FilterSSI(std::u16string& text, ScriptObject* data, ScriptObject* form);
    static std::u16string FilterMessages(const std::u16string& text, ScriptObject* messages);

private:
    struct Entry {
        sstring text;
        Expr pattern;
        ScriptValue* function = nullptr;
        ScriptObject* messages = nullptr;
        ~Entry();
    };
    void Place(std::shared_ptr<Entry> entry);
    std::shared_ptr<Entry> Slot(std::size_t index);
    std::u16string CallFunction(ScriptValue* function, ScriptObject* data, const std::u16string& text);
    // What one include is replaced by; nothing when no handler or program ran.
    std::optional<std::u16string> ExpandInclude(const std::u16string& value, ScriptObject* data);
    static void AssignForm(ScriptObject* form, const std::u16string& text);
    static void QueryForm(ScriptObject* form, std::u16string& text);

    std::mutex lock_;
    std::vector<std::shared_ptr<Entry>> entries_;  // a NULL slot is free
    WebCore* core_;
    ScriptObject* server_;
};

class WebCore {
public:
    WebCore(ScriptPrivate* priv, ScriptObject* server);
    ~WebCore();

    void Map(const std::string& url, const std::string& target, web::URLMAPTYPE type);
    void Unmap(const std::string& url);
    web::Lookup LookupUrl(const std::string& url);
    std::string UrlToFilename(const std::string& url) { return LookupUrl(url).target; }
    bool IsExecutableUrl(const std::string& url);
    void SetRootUrl(const std::string& url);
    bool StartListening(int ssl, int port);
    void StopListening(int ssl, int port);
    bool EnableSSL(const std::string& keyring, const std::string& password, const std::string& label);
    SSLSESSIONENV* GetSessionForSSL() const { return sslSession_; }
    ScriptObject* GetServerObject() const { return server_; }
    void EnableSessions(const std::string& pattern);
    bool AreSessionsEnabled(const std::string& url);
    WebCache& Cache() { return *cache_; }
    WebFilterList& Filters() { return *filters_; }
    // Script thread only: a page loaded for the session through the filters.
    std::u16string Filter(const std::string& name, const std::u16string& text, WebSession* session);
    // Whether a page served to a session needs a filter pass at all: false
    // when a pass would leave the text as it is: no pattern applies to
    // the name and the text holds no include. Such a page skips the visit to
    // the script thread.
    bool NeedsFilter(const std::string& name, const std::u16string& text);

private:
    std::recursive_mutex lock_;
    std::string rootUrl_ = "/index.html";
    std::vector<std::unique_ptr<web::WebCoreMap>> map_;
    std::vector<WebListen*> listeners_;
    std::vector<std::unique_ptr<Expr>> sessionPatterns_;
    std::atomic<std::size_t> sessionPatternCount_{0};
    ScriptObject* server_;
    ScriptPrivate* priv_;
    std::unique_ptr<WebCache> cache_;
    std::unique_ptr<WebFilterList> filters_;
    SSLSESSIONENV* sslSession_ = nullptr;
};

class WebListen {
public:
    WebListen(WebCore* core, int ssl, int port);
    ~WebListen();
    bool isListening() const { return socket_ != nullptr; }
    int isSSL() const { return ssl_; }
    int GetPort() const { return port_; }
    WebCore* GetCore() const { return core_; }
    void OnConnectionClose(WebConnection* connection);
    std::size_t ConnectionCount();
    unsigned SendSeconds() const { return settings_.sendSeconds; }

private:
    static void AcceptThread(void* listener);
    // Waits until a connection more may be served and holds its place; false
    // when the listener stops meanwhile.
    bool ReservePlace();
    void ReleasePlace();
    std::recursive_mutex lock_;
    std::condition_variable_any room_;  // a place came free, or the listener stops
    web::Settings settings_;
    std::size_t accepting_ = 0;  // places held by accept threads, under lock_
    WebCore* core_;
    unsigned acceptThreads_ = 0;
    int ssl_;
    std::atomic<int> stopping_{0};
    void* stopped_ = nullptr;  // pevent_t
    SOCK* socket_ = nullptr;
    int port_;
    unsigned address_ = 0;  // network order
    std::list<WebConnection*> connections_;
};

// Whether a client may reach the event (the server's own private events never).
bool webCallback_IsListening(ScriptObject* server, const std::string& eventText);
// Runs a mapped program once (no shell): the words of arguments as its
// arguments, body as its standard input; false on no output or after 10 s.
bool webCallback_CallProgram(const std::string& program, const std::string& arguments, const std::string& body,
                             std::string& output);
// Engine-facing calls; the text forms give "" for anything but a string.
std::string webCallback_CallEvent(ScriptObject* target, const std::string& text, ScriptObject* subject);
// The serving of an event request inside the script thread's visit: form
// properties set, handler called, properties removed.
struct EventCall;
void webConnection_RunEvent(EventCall& call);
// Script-thread serving of loadURL / loadFile.
bool webServer_LoadUrl(WebCore* core, const std::string& url, std::u16string& text, int depth = 0);
