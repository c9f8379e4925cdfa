/*
 * Holds what the web server's connections share: the component object with its script-engine
 * helpers, a file cache, the session table, and the core that maps URLs and owns the listeners.
 * For a request, a worker takes a session with FindOrCreate, resolves the URL through the core,
 * which probes the cache for files, loads the file from that cache and gives the session back with
 * Release. Script objects belong to the script thread: a session creates its two there on first
 * need, and when it ends on another thread they are queued until FreeDeferred runs on the script
 * thread. The component must be in pWEB before a core is built, and a core ends its listeners
 * before the cache, filters and sessions their connections use.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "admin/components/frame/host_service.h"
#include "admin/components/socklib/sslsocket.h"
#include "admin/platform/vfs/script_vfs.h"
#include "admin/platform/workspace/script_workspace.h"
#include "admin/web/web_server.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_formprop.h"
#include "rez/services/plugin_loadfile.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/script_thread_calls.h"
#include "rez/services/service_guids.h"
#include "runtime/streams/textstream.h"

webComponent* pWEB = nullptr;

// ---- texts ----

std::u16string ToUtf16(const sstring& text) {
    // The length is passed along with the pointer, so a zero unit inside the text does not cut it
    // short.
    const unsigned short* units = text.getUnicode();
    return std::u16string(reinterpret_cast<const char16_t*>(units), text.getLength());
}

sstring FromUtf16(const std::u16string& text) {
    if (text.empty()) return sstring();
    return sstring(reinterpret_cast<const unsigned short*>(text.c_str()), 0, static_cast<unsigned>(text.size()));
}

// The two directions are not inverses: text leaves as UTF-8 but request bytes are read one per
// character. U+00E9 goes out as C3 A9, and those two bytes would come back as two characters.
std::string ToRequestText(const sstring& text) { return web::Utf16ToUtf8(ToUtf16(text)); }
sstring FromRequestText(const std::string& text) { return FromUtf16(web::Latin1ToUtf16(text)); }

// ---- component ----

webComponent::webComponent(LibManager& libs) {
    loadFileService = FindHostService<PluginLoadFile>(libs, PLUGIN_LOADFILE_GUID);
    formPropService = FindHostService<PluginFormProp>(libs, PLUGIN_FORMPROP_GUID);
    platformService = FindHostService<PluginPlatform>(libs, PLUGIN_PLATFORM_GUID);
    scriptCalls = FindHostService<ScriptThreadCalls>(libs, SCRIPT_THREAD_CALLS_GUID);
    if (loadFileService != nullptr) loadFileService->AddRef();
    // The thread that builds the component is recorded as the script thread, so the component has
    // to be built there.
    scriptThread = pthread_self();
}

webComponent::~webComponent() {
    if (loadFileService != nullptr) loadFileService->ReleaseRef();
    // Ends the sessions of all cores. Their destructors hand their objects back through pWEB, and
    // when this is not the script thread that merely queues them, so the queue is emptied
    // afterwards and not before.
    WebSession::DestroyAll(nullptr);
    FreeDeferred();
}

// These helpers work on the engine that the WebCore constructor stores, so a core has to exist
// before the first of them is called.
ScriptArgs* webComponent::NewScriptArgs() { return platformService->NewScriptArgs(engine); }
ScriptValue* webComponent::NewScriptValue() { return platformService->NewScriptValue(engine); }
ScriptObject* webComponent::NewScriptObject() { return platformService->NewScriptObject(engine); }
void webComponent::DeleteScriptArgs(ScriptArgs* args) { platformService->DeleteScriptArgs(args); }
void webComponent::DeleteScriptValue(ScriptValue* value) { platformService->DeleteScriptValue(value); }

// Gives back an object whose reference GetDataObject took. Workers end sessions too, but the
// object may be released on the script thread alone, so elsewhere it is just queued for
// FreeDeferred.
void webComponent::ReleaseSessionObject(ScriptObject* object) {
    if (object == nullptr) return;
    if (!OnScriptThread()) {
        std::lock_guard<std::mutex> guard(deferredLock);
        deferred.push_back(object);
        return;
    }
    object->ReleaseRef();
    platformService->DeleteScriptObject(object);
    ++givenBack_;
}

// Runs the workspace's collector once enough session objects have been deleted, not after each
// one. EventVisit calls FreeDeferred first, so objects queued by workers already count.
void webComponent::CollectGivenBack(ScriptWorkspace* workspace) {
    if (!OnScriptThread() || workspace == nullptr || givenBack_ < kCollectAfterObjects) return;
    givenBack_ = 0;
    workspace->gc();
}

void webComponent::FreeDeferred() {
    if (!OnScriptThread()) return;
    // The queue is swapped out under the lock and released after it, so a worker that is ending a
    // session does not wait while objects are deleted.
    std::vector<ScriptObject*> objects;
    {
        std::lock_guard<std::mutex> guard(deferredLock);
        objects.swap(deferred);
    }
    for (ScriptObject* object : objects) ReleaseSessionObject(object);
}

void webComponent::logError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
}

// ---- file cache ----

WebCache::WebCache(ScriptObject* server, ScriptGlobalVFS* vfs) : server_(server), vfs_(vfs) {}
WebCache::~WebCache() { DiscardAll(); }

// Wall-clock time in whole seconds. Cache expiry and session idleness both use it, so a change of
// the system clock shifts both.
long WebCache::Now() { return static_cast<long>(std::time(nullptr)); }

bool WebCache::ReadBytes(const std::string& path, std::string& bytes) {
    if (web::StartsWithNoCase(path, 0, "vfs://")) {
        if (vfs_ == nullptr) return false;
        int size = 0;
        const unsigned char* data = vfs_->getFileData(FromUtf16(web::Latin1ToUtf16(path)), size);
        if (data == nullptr) return false;
        // A size of 0 is an empty file and succeeds. A negative size fails, but not before the
        // buffer has been handed back.
        if (size > 0) bytes.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        vfs_->freeFileData(data);
        return size >= 0;
    }
    if (path.empty() || path[0] != '/') {
        // A relative path comes only from the script's own loadFile: the host
        // resolves it against the object's current directory.
        if (pWEB == nullptr || !pWEB->OnScriptThread() || pWEB->loadFileService == nullptr) return false;
        unsigned char* data = nullptr;
        unsigned int size = 0;
        if (!pWEB->loadFileService->LoadFile(server_, FromUtf16(web::Latin1ToUtf16(path)), &data, &size)) return false;
        bytes.assign(reinterpret_cast<const char*>(data), size);
        // The loader's buffer is ours after the call and is released with free, so the bytes are
        // copied out first.
        free(data);
        return true;
    }
    // O_CLOEXEC keeps the descriptor out of a program that another thread may start meanwhile.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    // A directory opens but does not read: it is no file.
    return ok;
}

namespace {

// The stream wants a writable buffer, hence the non-const parameter; a caller with a shared,
// constant file must pass a copy.
std::u16string DecodeText(std::string& bytes) {
    if (bytes.empty()) return {};
    textstream stream(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), 0);
    return ToUtf16(stream.toString());
}

}  // namespace

// Finds or reads the file at path; the caller holds lock_, and the returned entry may be used just
// as long as that lock is held. With use false the call is a probe that leaves the entry unserved;
// with use true the entry counts as served from then on.
WebCache::Entry* WebCache::LoadCache(const std::string& path, bool use) {
    Entry* result = nullptr;
    auto found = index_.find(path);
    if (found != index_.end()) {
        // Moves the entry to the front, which keeps the back the least recently used. A splice
        // leaves list iterators valid, so index_ needs no update.
        entries_.splice(entries_.begin(), entries_, found->second);
        Entry& entry = *found->second;
        // An entry goes stale only after it has been served once. For a page marked Reload, the
        // probe in LookupUrl reads the file, LoadFile serves that same copy, and the next
        // request's probe drops it and reads again: one read per request instead of two.
        const bool stale = entry.served && (entry.expiryKind == 2 || Now() >= entry.expiry);
        if (stale) {
            entries_.erase(found->second);
            index_.erase(found);
        } else {
            result = &entry;
        }
    }
    if (result == nullptr) {
        auto file = std::make_shared<File>();
        // A failure is not remembered, so a file that appears later is found by the next request.
        if (!ReadBytes(path, file->bytes)) return nullptr;
        file->text = web::IsTextFile(path, file->type);
        // The default life is 10800 seconds, three hours. Instructions found in a text page can
        // replace it below: with 60 seconds the entry expires at Now() + 60.
        entries_.push_front(Entry{path, nullptr, 1, Now() + 10800, false});
        index_[path] = entries_.begin();
        result = &entries_.front();
        if (file->text) {
            file->decoded = DecodeText(file->bytes);
            const web::CacheInstructions words = web::ScanCacheInstructions(file->decoded);
            result->expiryKind = words.kind == web::CacheInstructions::Kind::Reload ? 2 : 1;
            if (words.kind == web::CacheInstructions::Kind::Expires) result->expiry = Now() + words.seconds;
            file->hasInclude = file->decoded.find(u"<!--#") != std::u16string::npos;
            // The complete answer is built once here, so ServeUrl can send an unfiltered page
            // without encoding it for each request.
            const web::TextAnswer answer = web::PlainTextAnswer(file->decoded, file->type);
            file->plainAnswer = answer.head + answer.body;
        } else {
            file->binaryHead = web::AnswerHead(file->type, file->bytes.size());
        }
        result->file = std::move(file);
    }
    // The entry just found or read sits at the front, so trimming from the back does not remove
    // the one about to be returned.
    while (entries_.size() > kMaxEntries) {
        index_.erase(entries_.back().path);
        entries_.pop_back();
    }
    if (use) result->served = true;
    return result;
}

bool WebCache::DoesFileExist(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Existence is tested by loading the whole file, which the LoadFile that normally follows then
    // takes from the cache.
    return LoadCache(path, false) != nullptr;
}

bool WebCache::LoadFile(const std::string& path, std::u16string& text) {
    text.clear();
    std::shared_ptr<const File> file;
    if (!LoadFile(path, file)) return false;
    if (file->text) {
        text = file->decoded;
    } else {
        // Only text files keep a decoded form, so a binary file is decoded anew on each call, from
        // a copy because DecodeText needs writable bytes.
        std::string bytes = file->bytes;
        text = DecodeText(bytes);
    }
    return true;
}

bool WebCache::LoadFile(const std::string& path, std::shared_ptr<const File>& file) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    file.reset();
    Entry* entry = LoadCache(path, true);
    if (entry == nullptr) return false;
    // The caller shares ownership of the file: a worker can go on sending it after the entry has
    // been trimmed, expired or discarded.
    file = entry->file;
    return true;
}

void WebCache::DiscardAll() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    entries_.clear();
    index_.clear();
}

std::size_t WebCache::Count() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return entries_.size();
}

// ---- sessions ----

namespace {

std::mutex& SessionLock() {
    static auto* lock = new std::mutex();  // outlives every session operation
    return *lock;
}
std::vector<WebSession*>& SessionTable() {
    static auto* table = new std::vector<WebSession*>();
    return *table;
}

// Under the table's lock. The kernel's random numbers, fetched a block at a
// time: a session is made for nearly every request.
std::uint32_t RandomId() {
    static std::uint32_t block[64];
    static std::size_t left = 0;
    // One fetch of 256 bytes gives 64 ids. A failed or short fetch is repeated, so no id is drawn
    // from a block that was not filled.
    while (left == 0)
        if (getrandom(block, sizeof(block), 0) == static_cast<ssize_t>(sizeof(block))) left = 64;
    const std::uint32_t id = block[--left];
    // Wiped once handed out, so a used id does not linger in the block.
    block[left] = 0;
    return id;
}

// Call with the table's lock held. Zero is skipped, and the id is compared with the sessions of
// all cores, since they share one table.
std::uint32_t FreshId() {
    for (;;) {
        const std::uint32_t id = RandomId();
        if (id == 0) continue;
        const auto& table = SessionTable();
        if (std::none_of(table.begin(), table.end(), [&](WebSession* s) { return s->Id() == id; })) return id;
    }
}

}  // namespace

WebSession::WebSession(WebCore* core, std::uint32_t id) : id_(id), lastUsed_(WebCache::Now()), core_(core) {}

WebSession::~WebSession() {
    if (pWEB != nullptr) {
        pWEB->ReleaseSessionObject(form_);
        pWEB->ReleaseSessionObject(data_);
    }
}

// Creates the data and form objects together on first use, on the script thread; elsewhere it
// returns what exists, which may be null. The form is also reachable by script as the data
// object's currentForm.
ScriptObject* WebSession::GetDataObject() {
    if (data_ != nullptr || pWEB == nullptr || !pWEB->OnScriptThread()) return data_;
    ScriptEngine* engine = core_->GetServerObject()->GetEngine();
    data_ = pWEB->platformService->NewScriptObject(engine);
    form_ = pWEB->platformService->NewScriptObject(engine);
    if (data_ != nullptr) data_->AddRef();
    if (form_ != nullptr) form_->AddRef();
    if (data_ != nullptr && form_ != nullptr) {
        ScriptValue* value = engine->NewScriptValue();
        value->SetAsObject(*form_);
        data_->SetProperty(sstring("currentForm"), *value);
        engine->DeleteScriptValue(value);
    }
    return data_;
}

ScriptObject* WebSession::GetFormObject() {
    (void)GetDataObject();
    return form_;
}

// Cuts the session marker out of url and returns the session held, so each non-null result needs a
// Release. A marker that matches no session of this core gives null, which Serve answers with 412;
// a URL without a marker gets a new session.
WebSession* WebSession::FindOrCreate(WebCore* core, std::string& url, int* created) {
    // Must come before the guard below: it takes the same lock, which is not recursive.
    DestroyOld();
    *created = 0;
    const long long id = web::CutSessionMarker(url);
    std::lock_guard<std::mutex> guard(SessionLock());
    auto& table = SessionTable();
    WebSession* session = nullptr;
    if (id >= 0) {
        for (WebSession* candidate : table)
            if (static_cast<long long>(candidate->id_) == id && candidate->core_ == core) session = candidate;
    } else {
        if (table.size() >= kMaxSessions) {
            // When requests hold all the sessions there is nothing to end, and the table grows
            // past kMaxSessions rather than refuse the request.
            const auto room = RoomMaker(table);
            if (room != table.end()) {
                delete *room;
                table.erase(room);
            }
        }
        session = new WebSession(core, FreshId());
        table.push_back(session);
        *created = 1;
    }
    if (session != nullptr) {
        session->lastUsed_ = WebCache::Now();
        ++session->inUse_;
        // Set when a client comes back with the marker, which is what protects the session in
        // RoomMaker.
        if (id >= 0) session->named_ = true;
    }
    return session;
}

// Under the table's lock. The session that ends when the table is full: the
// oldest that no request has named since it was made (a flood of requests
// without a session makes only such); only a table of named sessions gives
// up its least recently used one. A session that a request holds stays.
std::vector<WebSession*>::iterator WebSession::RoomMaker(std::vector<WebSession*>& table) {
    auto unnamed = table.end();
    auto named = table.end();
    for (auto it = table.begin(); it != table.end(); ++it) {
        WebSession* candidate = *it;
        if (candidate->inUse_ != 0) continue;
        // One walk tracks the oldest of both groups. With equal times the strict comparison keeps
        // the earlier place in the table, which is the session made first.
        auto& oldest = candidate->named_ ? named : unnamed;
        if (oldest == table.end() || candidate->lastUsed_ < (*oldest)->lastUsed_) oldest = it;
    }
    return unnamed != table.end() ? unnamed : named;
}

// Ends one hold from FindOrCreate. Serve passes destroy for a session made for this very request
// when its URL has no sessions enabled, so it does not stay in the table.
void WebSession::Release(WebSession* session, bool destroy) {
    {
        std::lock_guard<std::mutex> guard(SessionLock());
        if (session == nullptr) return;
        --session->inUse_;
        if (!destroy) return;
        auto& table = SessionTable();
        table.erase(std::remove(table.begin(), table.end(), session), table.end());
    }
    delete session;
}

// Does not look at inUse_, so the caller must have finished with the session; webServer_LoadUrl
// releases its hold first.
void WebSession::Destroy(WebSession* session) {
    {
        std::lock_guard<std::mutex> guard(SessionLock());
        auto& table = SessionTable();
        table.erase(std::remove(table.begin(), table.end(), session), table.end());
    }
    delete session;
}

// A null core means the sessions of all cores. Holds are not looked at here either, which is why a
// core stops its listeners first.
void WebSession::DestroyAll(WebCore* core) {
    std::vector<WebSession*> ended;
    {
        std::lock_guard<std::mutex> guard(SessionLock());
        auto& table = SessionTable();
        for (auto it = table.begin(); it != table.end();) {
            if (core == nullptr || (*it)->core_ == core) {
                ended.push_back(*it);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (WebSession* session : ended) delete session;
}

void WebSession::DestroyOld() {
    // Idleness is counted in whole seconds: one walk of the table per second
    // ends what any later walk in the same second would.
    static std::atomic<long> walked{-1};
    const long second = WebCache::Now();
    // The first thread to arrive in a new second stores it and walks; the others see their own
    // second already there and return.
    if (walked.exchange(second) == second) return;
    std::vector<WebSession*> ended;
    {
        std::lock_guard<std::mutex> guard(SessionLock());
        const long now = WebCache::Now();
        auto& table = SessionTable();
        for (auto it = table.begin(); it != table.end();) {
            // A held session stays however long its handler runs. Idle time counts from the last
            // FindOrCreate, as Release does not renew lastUsed_.
            if ((*it)->inUse_ == 0 && (*it)->lastUsed_ + kIdleSeconds < now) {
                ended.push_back(*it);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (WebSession* session : ended) delete session;
}

std::size_t WebSession::Count() {
    std::lock_guard<std::mutex> guard(SessionLock());
    return SessionTable().size();
}

// ---- server core ----

WebCore::WebCore(ScriptPrivate* priv, ScriptObject* server) : server_(server), priv_(priv) {
    pWEB->engine = server->GetEngine();
    // This reference lasts until the end of the destructor, because the cache keeps a plain
    // pointer to the server object.
    server->AddRef();
    ScriptWorkspace* workspace = server->GetWorkspace();
    cache_ = std::make_unique<WebCache>(server, workspace != nullptr ? workspace->GetVFS() : nullptr);
    filters_ = std::make_unique<WebFilterList>(this);
    std::lock_guard<std::mutex> guard(pWEB->coresLock);
    pWEB->cores.push_back(this);
}

WebCore::~WebCore() {
    {
        std::lock_guard<std::mutex> guard(pWEB->coresLock);
        pWEB->cores.erase(std::remove(pWEB->cores.begin(), pWEB->cores.end(), this), pWEB->cores.end());
    }
    // Port 0 stops all listeners of the kind, and each one waits for its connections to end. The
    // cache, the filters and the sessions can go only after that, and the SSL session only after
    // the secure listeners.
    StopListening(1, 0);
    StopListening(0, 0);
    cache_.reset();
    filters_.reset();
    WebSession::DestroyAll(this);
    // Sessions that ended on workers left their objects in the queue; they are freed here if this
    // is the script thread.
    pWEB->FreeDeferred();
    if (sslSession_ != nullptr) sslSessionDestroy(sslSession_);
    server_->ReleaseRef();
}

// An entry is known by URL and target together, so one URL may have several targets. Mapping a
// known pair again changes just its type, and a new pair fills a slot that Unmap emptied before
// the list grows.
void WebCore::Map(const std::string& url, const std::string& target, web::URLMAPTYPE type) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto same = [](const std::string& a, const std::string& b) {
        // The sizes are compared first because the prefix test alone would take "/abc" to equal
        // "/a".
        return a.size() == b.size() && web::StartsWithNoCase(a, 0, b.c_str());
    };
    for (auto& entry : map_)
        if (entry && same(entry->url, url) && same(entry->target, target)) {
            entry->type = type;
            return;
        }
    auto made = std::make_unique<web::WebCoreMap>(web::WebCoreMap{url, target, type});
    for (auto& slot : map_)
        if (!slot) {
            slot = std::move(made);
            return;
        }
    map_.push_back(std::move(made));
}

// Removes all targets of the URL. The slots stay as null pointers, so loops over map_ have to test
// for them.
void WebCore::Unmap(const std::string& url) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (auto& entry : map_)
        if (entry && entry->url.size() == url.size() && web::StartsWithNoCase(entry->url, 0, url.c_str()))
            entry.reset();
}

web::Lookup WebCore::LookupUrl(const std::string& url) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<const web::WebCoreMap*> slots;
    for (auto& entry : map_) slots.push_back(entry.get());
    // The probe takes the cache's lock while this core's lock is held, so code holding the cache's
    // lock must not ask for the core's.
    return web::LookupUrl(url, rootUrl_, slots, [this](const std::string& path) { return cache_->DoesFileExist(path); });
}

bool WebCore::IsExecutableUrl(const std::string& url) {
    // Held over both steps, since found.entry points into map_ and Unmap could free it before its
    // type is read. LookupUrl takes the lock again, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const web::Lookup found = LookupUrl(url);
    return !found.target.empty() && found.entry != nullptr && found.entry->type == web::kMapProgram;
}

void WebCore::SetRootUrl(const std::string& url) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    rootUrl_ = url == "/" ? std::string() : url;
}

bool WebCore::StartListening(int ssl, int port) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (WebListen* listener : listeners_)
        if (listener != nullptr && listener->GetPort() == port && listener->isSSL() == ssl) return false;
    auto* listener = new WebListen(this, ssl, port);
    // The WebListen constructor logs a failure and leaves no socket, so this test is how the
    // failure shows.
    if (!listener->isListening()) {
        delete listener;
        return false;
    }
    for (auto& slot : listeners_)
        if (slot == nullptr) {
            slot = listener;
            return true;
        }
    listeners_.push_back(listener);
    return true;
}

// Port 0 matches all ports of the given kind. Returns after the connections of the stopped
// listeners have ended.
void WebCore::StopListening(int ssl, int port) {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    for (auto& slot : listeners_) {
        WebListen* listener = slot;
        if (listener == nullptr || listener->isSSL() != ssl || (port != 0 && listener->GetPort() != port)) continue;
        // Cleared while the lock is still held, so a second call passes over this slot and cannot
        // delete the same listener.
        slot = nullptr;
        // the connections being waited for use this core
        guard.unlock();
        delete listener;
        guard.lock();
    }
}

// Must succeed before StartListening is asked for a secure port. Once a session exists, later
// calls return true and ignore their arguments; after a failure the call can be repeated.
bool WebCore::EnableSSL(const std::string& keyring, const std::string& password, const std::string& label) {
    if (sslSession_ != nullptr) return true;
    if (keyring.empty() && password.empty() && label.empty())
        sslSession_ = sslSessionCreate(1, 5, nullptr, nullptr, nullptr);
    else
        sslSession_ = sslSessionCreate(1, 5, keyring.c_str(), password.c_str(), label.c_str());
    return sslSession_ != nullptr;
}

void WebCore::EnableSessions(const std::string& pattern) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    sessionPatterns_.push_back(std::make_unique<Expr>(FromUtf16(web::Latin1ToUtf16(pattern))));
    // Stored after the pattern is in the list, so a nonzero count seen without the lock leads to a
    // list that holds it.
    sessionPatternCount_.store(sessionPatterns_.size());
}

bool WebCore::AreSessionsEnabled(const std::string& url) {
    if (sessionPatternCount_.load() == 0) return false;  // patterns are only ever added
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Decoded the same way as the patterns in EnableSessions, so bytes above 127 match on both
    // sides.
    const sstring subject = FromRequestText(url);
    for (const auto& pattern : sessionPatterns_)
        if (*pattern == subject) return true;
    return false;
}

// Belongs on the script thread, where EventVisit calls it: elsewhere the session's objects may not
// exist yet.
std::u16string WebCore::Filter(const std::string& name, const std::u16string& text, WebSession* session) {
    if (session == nullptr) return text;
    return filters_->Filter(name, text, session->GetDataObject(), session->GetFormObject());
}

bool WebCore::NeedsFilter(const std::string& name, const std::u16string& text) {
    // The include mark is the one LoadCache looks for in files. This test serves pages made by
    // handlers, so the two must change together.
    return text.find(u"<!--#") != std::u16string::npos || filters_->AnyApplies(name);
}
