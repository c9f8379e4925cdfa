/*
 * Runs a real engine and workspace on top of a small fake application. WorkspaceTest owns the
 * TestApp and starts the engine with it; the app creates the workspace and answers its questions
 * about paths, components and events. Scripts go in through Eval and come back as text. Posted
 * events wait in one queue behind a mutex until DispatchEvents takes them off and runs their
 * handlers. Each TestPathSet finds components in the app's own map of directories, so the app must
 * outlive its path sets.
 */
#pragma once
// A started engine whose workspace is the real RezWorkspace, for an application
// that keeps a small event queue and search-path sets of its own (the
// application runtime itself is tested with its own library).

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "admin/platform/workspace/rez_workspace.h"
#include "rez/services/lib_manager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

// Only a C string is passed on, so text after a zero byte is lost.
inline sstring S(const std::string& text) { return sstring(text.c_str()); }
inline std::string A(const sstring& text) { return ToUtf8(ToUtf16(text)); }

// Paths joined to the current directory and freed of "." and ".." steps; the
// components each directory provides come from the test.
class TestPathSet : public WorkspaceSearchPathSet {
public:
    explicit TestPathSet(const std::map<std::string, std::map<std::string, std::string>>* provided)
        : provided_(provided) {}
    void SetName(const sstring& name) override { name_ = A(name); }
    bool SetCurDir(const sstring& dir) override {
        // Stored before the path is added, because Absolute joins relative paths to it. The join
        // puts no slash between the two, so the directory needs a trailing '/'.
        cur_dir_ = A(dir);
        return AddSearchPath(dir);
    }
    bool AddSearchPath(const sstring& path) override {
        std::string full = Absolute(A(path));
        // Paths are compared after normalising, so "/a/b" and "/a/./b/" count as the same
        // directory and the second one is refused with false.
        for (const sstring& known : paths_)
            if (A(known) == full) return false;
        paths_.push_back(S(full));
        return true;
    }
    bool PrependSearchPath(const sstring& path) override {
        // No check for duplicates here: a directory already listed gets a second entry in front,
        // which is the one searched first.
        paths_.insert(paths_.begin(), S(Absolute(A(path))));
        return true;
    }
    const std::vector<sstring>& GetAddedPaths() override { return paths_; }
    bool GetCompFilename(const sstring& name, sstring& file) override {
        // The first directory in path order that provides the name wins. When none does, the
        // caller's file is left as it was.
        for (const sstring& path : paths_) {
            auto dir = provided_->find(A(path));
            if (dir == provided_->end()) continue;
            auto comp = dir->second.find(A(name));
            if (comp == dir->second.end()) continue;
            file = S(comp->second);
            return true;
        }
        return false;
    }
    void ShowCompLocs() override { std::printf("(%s)\n", name_.c_str()); }

private:
    // Gives a path with forward slashes and a '/' at both ends. With current directory
    // "/apps/ws/", the path "..\\lib/./x" becomes "/apps/ws/../lib/./x"; ".." removes "ws" and "."
    // is skipped, which leaves "/apps/lib/x/".
    std::string Absolute(std::string path) const {
        for (char& c : path)
            if (c == '\\') c = '/';
        if (path.empty() || path[0] != '/') path = cur_dir_ + path;
        std::vector<std::string> steps;
        // Starts behind the leading slash, so each step runs from one slash to the next.
        std::size_t start = 1;
        while (start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            std::string step = path.substr(start, end - start);
            if (step == "..") {
                // A ".." at the root has nothing to remove and is ignored, as in a file system.
                if (!steps.empty()) steps.pop_back();
            } else if (!step.empty() && step != ".") {
                steps.push_back(step);
            }
            start = end + 1;
        }
        std::string out;
        for (const std::string& step : steps) out += "/" + step;
        // The closing slash has to match the keys of the provided map, which are compared as plain
        // text. With no steps left the result is "/".
        return out + "/";
    }

    const std::map<std::string, std::map<std::string, std::string>>* provided_;
    std::string name_;
    std::string cur_dir_;
    std::vector<sstring> paths_;
};

class TestApp : public ScriptHost, public WorkspaceApp {
public:
    // A default Event has no handler and no quit flag, which makes it the null event: it wakes a
    // dispatch and does nothing else.
    struct Event {
        std::string text;
        std::function<void()> handler;
        bool quit = false;
        int code = 0;
    };

    // ScriptHost
    LibManager& GetLibManager() override { return ::GetLibManager(); }
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) override {
        // The parameter hides the member of the same name, hence "this->". GetEngine returns null
        // until this has run.
        this->engine = &engine;
        return std::make_unique<RezWorkspace>(this);
    }
    bool ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                         const JS::CallArgs& args, JS::MutableHandleValue result) override {
        // A test can take over object construction by setting the function; otherwise the host's
        // default applies.
        if (construct) return construct(context, self, className, args, result);
        return ScriptHost::ConstructObject(context, self, className, args, result);
    }
    std::function<bool(JSContext*, JS::HandleObject, const std::u16string&, const JS::CallArgs&,
                       JS::MutableHandleValue)>
        construct;
    // VfsApplication
    RezScriptEngine* GetEngine() override { return engine; }
    sstring GetName() override { return S("WsApp"); }
    sstring GetFilename() override { return S("WsApp.radiz"); }
    VfsComponent* FindVfsComp(const sstring& className) override {
        for (VfsComponent* comp : comps)
            if (comp->GetClassName() == className) return comp;
        return nullptr;
    }
    // WorkspaceApp
    sstring GetPath() override { return S(app_dir); }
    std::vector<sstring> GetArgs() override {
        std::vector<sstring> out;
        for (const std::string& arg : args) out.push_back(S(arg));
        return out;
    }
    std::vector<sstring> GetPaths() override {
        std::vector<sstring> out;
        for (const std::string& path : paths) out.push_back(S(path));
        return out;
    }
    std::unique_ptr<WorkspaceSearchPathSet> NewSearchPathSet() override {
        // Sets share the app's map by pointer, so directories a test adds later are found by
        // existing sets too.
        return std::make_unique<TestPathSet>(&provided);
    }
    JSObject* GetAppCompObject() override { return nullptr; }
    // DISPATCH_NEXT returns -1 at once on an empty queue, while the other options wait for an
    // event. DISPATCH_LOOP goes on until a quit event and returns its code; any other option
    // returns 0 after one event, unless that event is a quit.
    int DispatchEvents(DISPATCH_OPTIONS option) override {
        for (;;) {
            Event event;
            {
                std::unique_lock lock(mutex);
                if (queue.empty() && option == DISPATCH_NEXT) return -1;
                if (queue.empty()) {
                    // Counted and announced under the lock, so a test can wait until a dispatch
                    // has really run out of events instead of sleeping for a guessed time.
                    ++waits;
                    waiting.notify_all();
                }
                // Waiting releases the mutex so that Post can get in, and the condition is tested
                // again after each wake-up because a wake-up alone does not prove there is an
                // event.
                posted.wait(lock, [&] { return !queue.empty(); });
                event = std::move(queue.front());
                queue.pop_front();
            }
            if (event.quit) return event.code;
            // The lock is already released here. A handler may therefore post or cancel events
            // itself; with the mutex still held, that would deadlock.
            if (event.handler) event.handler();
            if (option != DISPATCH_LOOP) return 0;
        }
    }
    // Only looks: the event stays at the front for a later dispatch or CancelNextEvent.
    bool GetNextEvent(sstring& text) override {
        std::lock_guard lock(mutex);
        if (queue.empty()) return false;
        text = S(queue.front().text);
        return true;
    }
    bool CancelNextEvent() override {
        std::lock_guard lock(mutex);
        if (queue.empty()) return false;
        queue.pop_front();
        return true;
    }
    void PostNullEvent() override { Post(Event{}); }
    void PostQuitEvent(int code) override { Post(Event{"REZ_QUIT", nullptr, true, code}); }
    [[noreturn]] void Exit(int code) override {
        // _exit skips the flushing of stdio buffers, so output printed so far would be lost
        // without this call.
        std::fflush(stdout);
        _exit(code);
    }
    void Post(Event event) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(event));
        }
        posted.notify_all();
    }
    std::size_t QueueLength() {
        std::lock_guard lock(mutex);
        return queue.size();
    }

    RezScriptEngine* engine = nullptr;
    std::vector<VfsComponent*> comps;  // the components that joined, not owned
    std::string app_dir = "/apps/ws/";
    std::vector<std::string> args;
    std::vector<std::string> paths;
    // directory (with trailing '/') -> component name -> file
    std::map<std::string, std::map<std::string, std::string>> provided;
    std::mutex mutex;
    std::condition_variable posted;
    std::condition_variable waiting;
    int waits = 0;  // how often a dispatch found the queue empty and waited
    std::deque<Event> queue;
};

class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is global and outlives a single test, so only the first test in the process sets
        // it up.
        if (pRezLog == nullptr) {
            ASSERT_TRUE(InitRezLog());
        }
        strRezPath = "/opt/rez/bin/";
    }
    // Starts the engine; tests set arguments and paths first.
    void Start() {
        engine = std::make_unique<RezScriptEngine>(&app);
        ASSERT_TRUE(engine->StartEngine());
    }
    void TearDown() override {
        // The engine is shut down before it is destroyed, and garbage is collected only after
        // that, when the engine no longer holds on to script objects. The check covers tests that
        // never called Start.
        if (engine) engine->Shutdown();
        engine.reset();
        RezScriptObject::CollectGarbage();
    }
    // The cast holds because TestApp::CreateWorkspace makes a RezWorkspace. Valid only after
    // Start.
    RezWorkspace& Workspace() { return *static_cast<RezWorkspace*>(engine->GetWorkspace()); }
    // The script value as text ("null" for null), or "<failed>".
    std::string Eval(const std::string& text) {
        // The realm is entered first, as its context is needed for the rooted values below and for
        // turning the result into text.
        EngineRealm realm(engine.get());
        JS::RootedObject scope(realm.context(), engine->GetGlobal());
        JS::RootedValue value(realm.context());
        if (!engine->ExecuteScript(scope, S(text), &value)) return "<failed>";
        // A script that returns the string "null" gives the same text as one that returns null, so
        // tests that must tell them apart need typeof or a similar check.
        if (value.isNull()) return "null";
        return A(engine->ValueToString(value, nullptr, nullptr));
    }

    // Declared before the engine, which keeps a pointer to it: members are destroyed in reverse
    // order, so the app goes last.
    TestApp app;
    std::unique_ptr<RezScriptEngine> engine;
};
