// rez running the example application to its exit (a child process) against the
// smallest engine embedding running the same script text with stand-ins for its
// two components, as a program of its own and in process (the floors for start-up); start-up of an engine with the real
// workspace against a bare engine start; 10^6 calls of a script component's bound
// instance method against the same loop over a plain script function; a "vfs://"
// listing of a component with 1000 files.
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/workspace/rez_workspace.h"
#include "admin/platform/workspace/script_comp_class.h"
#include "example_stand_ins.h"
#include "script_component_stub.h"
#include "rez/services/lib_manager.h"

#include <js/PropertyAndElement.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// POSIX leaves this declaration to the program. posix_spawn gets it below so that children run
// with the benchmark's own environment.
extern char** environ;

namespace {
// Keeps search paths as a plain list in the order given and never touches the file system:
// SetCurDir appends its folder like any other path, and no component is ever found through the
// list.
class BenchPaths : public WorkspaceSearchPathSet {
public:
    void SetName(const sstring&) override {}
    bool SetCurDir(const sstring& dir) override { return AddSearchPath(dir); }
    bool AddSearchPath(const sstring& path) override {
        paths_.push_back(path);
        return true;
    }
    bool PrependSearchPath(const sstring& path) override {
        paths_.insert(paths_.begin(), path);
        return true;
    }
    const std::vector<sstring>& GetAddedPaths() override { return paths_; }
    bool GetCompFilename(const sstring&, sstring&) override { return false; }
    void ShowCompLocs() override {}

private:
    std::vector<sstring> paths_;
};

// One object is both the file component and the script component, so a single pointer serves the
// vfs listing and the class definition. The engine is handed to the stub at construction and so
// must exist first.
class BenchComp : public VfsComponent, public ScriptComponentStub {
public:
    BenchComp(VfsApplication* app, RezScriptEngine* engine, int files)
        : ScriptComponentStub(engine, "Counter", "Counter0"), app_(app) {
        // The remainder spreads the names over ten folders: file 3 becomes "dir3/f3" and file 13
        // "dir3/f13". With 1000 files, each folder holds 100 of them.
        for (int i = 0; i < files; ++i) files_.push_back(sstring(("dir" + std::to_string(i % 10) + "/f" + std::to_string(i)).c_str()));
    }
    // VfsComponent
    VfsApplication* GetVfsApp() override { return app_; }
    ScriptComponent* GetScriptComponent() override { return this; }
    sstring GetClassName() override { return sstring("Counter"); }
    sstring GetGlobalVfsName() override { return sstring("Counter0"); }
    sstring GetDesc() override { return sstring("Counter with class name Counter"); }
    sstring GetFilename() override { return sstring("Counter.radiz"); }
    sstring GetPathWithFilename() override { return sstring("/bench/Counter.radiz"); }
    std::vector<sstring> GetVfsFiles() override { return files_; }
    // The component has names but no contents, which is enough for a listing.
    const unsigned char* GetVfsFileData(const sstring&, int&) override { return nullptr; }
    void FreeVfsFileData(const unsigned char*) override {}

private:
    VfsApplication* app_;
    std::vector<sstring> files_;
};

// The host that the engine calls back. CreateWorkspace reads bare, so it must be set before
// StartEngine. comp stays null in the start-up benchmarks, and only ComponentFixture fills it and
// the manifest.
class BenchApp : public ScriptHost, public WorkspaceApp {
public:
    bool bare = false;
    // Null until CreateWorkspace runs during the engine's start. The app borrows the engine and
    // does not own it.
    RezScriptEngine* engine = nullptr;
    ScriptCompManifest manifest;
    std::unique_ptr<BenchComp> comp;

    LibManager& GetLibManager() override { return ::GetLibManager(); }
    // Picks what is measured: the real workspace, or, when bare, an empty object published as
    // CurrentWorkspace on the global. A null return reports that the property could not be
    // defined.
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& started) override {
        engine = &started;
        if (!bare) return std::make_unique<RezWorkspace>(this);
        // The calls below create and define objects, which needs a current realm. The rooted
        // handles keep both objects valid if one of those calls collects garbage.
        EngineRealm realm(&started);
        JS::RootedObject global(realm.context(), started.GetGlobal());
        JS::RootedObject object(realm.context(), JS_NewPlainObject(realm.context()));
        if (!JS_DefineProperty(realm.context(), global, "CurrentWorkspace", object, 0)) return nullptr;
        struct Plain : EngineWorkspace {
            JSObject* object;
            explicit Plain(JSObject* o) : object(o) {}
            JSObject* GetObject() override { return object; }
            ScriptWorkspace* GetScriptWorkspace() override { return nullptr; }
        };
        return std::make_unique<Plain>(object);
    }
    // Makes the script object passed in an instance of Counter. The class name is ignored because
    // the app has one component, and comp is dereferenced unchecked, so it must be set before a
    // script constructs anything.
    bool ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string&, const JS::CallArgs& args,
                         JS::MutableHandleValue result) override {
        // The fourth call argument is used only when it is an object. Otherwise the instance is
        // set up with a null arguments object.
        JS::RootedObject arguments(context, args[3].isObject() ? &args[3].toObject() : nullptr);
        // Must name the same component, private scope, class name and manifest as the reference
        // given to DefineScriptCompClass in ComponentFixture, so that instance and class agree.
        ScriptCompClassRef ref{comp.get(), comp->private_object.get(), sstring("Counter"), &manifest};
        if (!InitScriptCompInstance(engine, ref, self, 0, arguments)) return false;
        result.setBoolean(true);
        return true;
    }
    RezScriptEngine* GetEngine() override { return engine; }
    sstring GetName() override { return sstring("Bench"); }
    sstring GetFilename() override { return sstring("Bench.radiz"); }
    // Answers every name with the one component, or null before it is created.
    VfsComponent* FindVfsComp(const sstring&) override { return comp.get(); }
    sstring GetPath() override { return sstring("/bench/"); }
    std::vector<sstring> GetArgs() override { return {sstring("a"), sstring("b")}; }
    std::vector<sstring> GetPaths() override { return {}; }
    std::unique_ptr<WorkspaceSearchPathSet> NewSearchPathSet() override { return std::make_unique<BenchPaths>(); }
    JSObject* GetAppCompObject() override { return nullptr; }
    int DispatchEvents(DISPATCH_OPTIONS) override { return -1; }
    bool GetNextEvent(sstring&) override { return false; }
    bool CancelNextEvent() override { return false; }
    void PostNullEvent() override {}
    void PostQuitEvent(int) override {}
    // Ends the whole benchmark process, so a script run in process must not get here if the
    // remaining benchmarks are to run.
    [[noreturn]] void Exit(int code) override { std::exit(code); }
};

// The log is one pointer for the whole process, so repeated calls are cheap and only the first one
// initialises it. It is called before each StartEngine in the benchmarks.
void EnsureLog() {
    if (pRezLog == nullptr && !InitRezLog()) std::abort();
}

// An iteration covers the construction of app and engine, the start, the shutdown and both
// destructors. The two callers differ only in bare, so the difference between their times is the
// price of the real workspace.
void StartAndShutdown(benchmark::State& state, bool bare) {
    EnsureLog();
    for (auto _ : state) {
        BenchApp app;
        app.bare = bare;
        RezScriptEngine engine(&app);
        if (!engine.StartEngine()) state.SkipWithError("engine did not start");
        engine.Shutdown();
    }
    // Runs once after the timed loop, so that this collection is not counted in the start-up
    // figures.
    RezScriptObject::CollectGarbage();
}

void BM_EngineStartBare(benchmark::State& state) { StartAndShutdown(state, true); }
void BM_EngineStartWithWorkspace(benchmark::State& state) { StartAndShutdown(state, false); }

// One engine with the Counter component's class defined in the global scope.
struct ComponentFixture {
    // Declared before the engine, because members are built in this order and the engine is given
    // the app's address.
    BenchApp app;
    RezScriptEngine engine{&app};
    // The steps depend on each other: the engine starts, the component gets its private scope and
    // script, the class is defined from that scope, and only then can a script construct a
    // Counter. A failure aborts, since no benchmark could use a half-built fixture.
    ComponentFixture() {
        EnsureLog();
        if (!engine.StartEngine()) std::abort();
        app.comp = std::make_unique<BenchComp>(&app, &engine, 1000);
        // Must match the name of the function that the private script defines below.
        app.manifest.instanceMethods.push_back(sstring("bump"));
        EngineRealm realm(&engine);
        JSContext* context = realm.context();
        // Nothing else refers to the new object yet, so it is rooted before the script below can
        // allocate and trigger a collection.
        app.comp->private_object.set(engine.NewPrivateObj());
        app.comp->private_object.Root("PrivateObj for ScriptComp Counter", &engine);
        JS::RootedObject scope(context, app.comp->private_object.get());
        // bump is defined in the component's private scope and not on the global, so the benchmark
        // reaches it through the instance method of a Counter.
        if (!engine.ExecuteScript(scope, sstring("function bump(n) { return n + 1; }"), ScriptOrigin{}, false))
            std::abort();
        JS::RootedObject global(context, engine.GetGlobal());
        ScriptCompClassRef ref{app.comp.get(), scope, sstring("Counter"), &app.manifest};
        if (DefineScriptCompClass(&engine, ref, global) == nullptr) std::abort();
        // The cast holds because bare keeps its default of false here, so CreateWorkspace returned
        // a RezWorkspace.
        if (!static_cast<RezWorkspace*>(engine.GetWorkspace())->GetGlobalVFS()->AddComp(app.comp.get())) std::abort();
        // plain has the same body as bump, so the two call benchmarks differ in the way the
        // function is reached and not in its work.
        if (!engine.ExecuteScript(global, sstring("var counter = new Counter(); function plain(n) { return n + 1; }"),
                                  ScriptOrigin{}, false))
            std::abort();
    }
    // The realm is entered once, outside the timed loop. Each iteration hands the source text to
    // ExecuteScript again, so any cost of preparing the text is in the figure, small beside a
    // million calls but not beside one listing.
    void Run(benchmark::State& state, const char* text) {
        EngineRealm realm(&engine);
        JS::RootedObject global(realm.context(), engine.GetGlobal());
        for (auto _ : state) {
            JS::RootedValue value(realm.context());
            if (!engine.ExecuteScript(global, sstring(text), &value)) state.SkipWithError("script failed");
            benchmark::DoNotOptimize(value.get().asRawBits());
        }
    }
};

// Runs a program to its end, output to /dev/null, once per iteration; it must
// end with the example's quit code.
void SpawnToExit(benchmark::State& state, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; a child's error messages still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t child = 0;
        if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal fails the first test and a wrong exit code the second. Either
        // one stops the benchmark, so that a failed run is not reported as a fast one.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) {
            state.SkipWithError("the example did not end with its quit code");
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_RezRunsTheExample(benchmark::State& state) {
    const std::string example = EXAMPLE_DIR;
    SpawnToExit(state, {REZ_BINARY, "-p", example + "/plugins", "-p", example + "/components",
                        example + "/Hello.radiz", "world"});
}

// The same script text in the smallest embedding of the engine, a process of its own.
void BM_BareEmbeddingProgramRunsTheExampleText(benchmark::State& state) {
    SpawnToExit(state, {BARE_EMBEDDING_BINARY, std::string(EXAMPLE_SOURCE_DIR) + "/Hello.js"});
}

void BM_BareEngineRunsTheExampleText(benchmark::State& state) {
    EnsureLog();
    // Read and combined before the loop, so file access is not part of the time.
    const std::string script = ExampleTextWithStandIns(std::string(EXAMPLE_SOURCE_DIR) + "/Hello.js");
    for (auto _ : state) {
        BenchApp app;
        app.bare = true;
        RezScriptEngine engine(&app);
        if (!engine.StartEngine()) state.SkipWithError("engine did not start");
        {
            // The inner block ends the realm and the roots before Shutdown, since they must not
            // outlive the context they belong to.
            EngineRealm realm(&engine);
            JS::RootedObject global(realm.context(), engine.GetGlobal());
            JS::RootedObject scope(realm.context(), engine.NewPrivateObj());
            if (!engine.ExecuteScript(scope, sstring(script.c_str()), ScriptOrigin{}, false))
                state.SkipWithError("script failed");
        }
        engine.Shutdown();
    }
    RezScriptObject::CollectGarbage();
}

// Built on first use and then shared, so the 1000 files and the class are set up once although the
// library may call a benchmark function several times. Script globals such as counter persist
// between runs.
ComponentFixture& Components() {
    static ComponentFixture fixture;
    return fixture;
}

void BM_ComponentMethodCalls(benchmark::State& state) {
    Components().Run(state, "var n = 0; for (var i = 0; i < 1000000; ++i) n = counter.bump(n); n");
    // Counts calls and not script runs: 5 iterations report 5,000,000 items.
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_PlainFunctionCalls(benchmark::State& state) {
    Components().Run(state, "var n = 0; for (var i = 0; i < 1000000; ++i) n = plain(n); n");
    state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_VfsListing1000Files(benchmark::State& state) {
    // dir3 holds f3, f13 and so on up to f993, so 100 entries must be picked out of the 1000
    // names.
    Components().Run(state, "CurrentWorkspace.vfs.getDirEntries('vfs://Counter0/dir3').length");
}
}  // namespace

// Wall time is used because the work happens in a child, whose processor time is not counted for
// this process.
BENCHMARK(BM_RezRunsTheExample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEmbeddingProgramRunsTheExampleText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareEngineRunsTheExampleText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineStartBare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineStartWithWorkspace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ComponentMethodCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFunctionCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VfsListing1000Files)->Unit(benchmark::kMicrosecond);
