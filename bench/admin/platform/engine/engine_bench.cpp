// Cost of the binding against the engine's own floor: a script loop of 10^6 calls
// of a native method made with AddMethod versus a plain engine native, and property
// access through a hooked (proxy) object versus a plain object.
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_process.h"
#include "rez/script_interfaces.h"
#include "plain_workspace_host.h"
#include "rez/services/lib_manager.h"

#include <js/Wrapper.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {
// Does the same small sum as PlainNative, first argument plus one or 0 without arguments, so the
// difference between the two loops is the cost of the binding.
void CountingMethod(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsInt(args.size() > 0 ? args[0]->GetAsInt() + 1 : 0);
}

bool PlainNative(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // An argument that is not an int32 also gives 0; the loops pass i below 1000000, which fits.
    args.rval().setInt32(args.length() > 0 && args[0].isInt32() ? args[0].toInt32() + 1 : 0);
    return true;
}

// One engine for the whole program, with the objects the loops use.
struct Fixture {
    TestHost host;
    // Members are built in declaration order, so host must stay above engine, which is given its
    // address.
    RezScriptEngine engine{&host};
    Fixture() {
        if (!engine.StartEngine()) std::abort();
        // Entered before any object is made, because the calls below need a context with a current
        // realm. The rooted handles keep the objects valid if a collection runs during the set-up.
        EngineRealm realm(&engine);
        JSContext* context = realm.context();
        JS::RootedObject global(context, engine.GetGlobal());
        ScriptObject* bound = engine.NewScriptObject();
        bound->AddMethod(sstring("m"), bound, &CountingMethod);
        JS::RootedObject bound_object(context, AsRezScriptObject(bound)->GetObj());
        JS::RootedObject plain(context, JS_NewPlainObject(context));
        JS_DefineFunction(context, plain, "m", &PlainNative, 1, 0);
        JS::RootedObject hooked(context, NewHookedObject(&engine, nullptr, nullptr));
        // As properties of the global the objects can be named by the scripts, and they stay
        // reachable after the local roots end with this constructor.
        JS_DefineProperty(context, global, "bound", bound_object, 0);
        JS_DefineProperty(context, global, "plain", plain, 0);
        JS_DefineProperty(context, global, "hooked", hooked, 0);
        JS_DefineProperty(context, global, "object", JS::RootedObject(context, JS_NewPlainObject(context)), 0);
        // A proxy that only forwards: what any hooked object pays before its hooks run.
        JS::RootedObject bare_target(context, JS_NewPlainObject(context));
        // The singleton handler passes each operation on to bare_target, so this loop pays for the
        // proxy path alone.
        JS::RootedObject bare(context, js::Wrapper::New(context, bare_target, &js::Wrapper::singleton));
        JS_DefineProperty(context, global, "bare", bare, 0);
    }
    // Runs the whole script once per iteration, so handing the text to the engine is timed too,
    // spread over a million turns.
    void Loop(benchmark::State& state, const char* script) {
        EngineRealm realm(&engine);
        JS::RootedObject global(realm.context(), engine.GetGlobal());
        JS::RootedValue value(realm.context());
        for (auto _ : state) {
            if (!engine.ExecuteScript(global, sstring(script), &value)) state.SkipWithError("script failed");
            benchmark::DoNotOptimize(value.get().asRawBits());
        }
        // An item is one turn of the script's loop. The number must match the limit written in the
        // scripts; a turn is one call in the method loops but a set and a get in the property
        // loops.
        state.SetItemsProcessed(state.iterations() * 1000000);
    }
};

Fixture& TheFixture() {
    // Built on the first use and deliberately left on the heap, so the engine is not torn down
    // among the static destructors at exit.
    static Fixture* fixture = new Fixture();
    return *fixture;
}

void BM_MethodThroughBinding(benchmark::State& state) {
    // The sum ends at 500000500000, beyond int32, so s turns into a double on the way; the plain
    // loop does the same.
    TheFixture().Loop(state, "var s = 0; for (var i = 0; i < 1000000; i++) s += bound.m(i); s");
}
void BM_PlainEngineNative(benchmark::State& state) {
    TheFixture().Loop(state, "var s = 0; for (var i = 0; i < 1000000; i++) s += plain.m(i); s");
}
void BM_PropertyGetSetHookedObject(benchmark::State& state) {
    TheFixture().Loop(state, "var s = 0; for (var i = 0; i < 1000000; i++) { hooked.x = i; s += hooked.x; } s");
}
// The gap between this and the hooked loop is what the hooks add; the gap to the plain object is
// what a proxy costs.
void BM_PropertyGetSetForwardingProxy(benchmark::State& state) {
    TheFixture().Loop(state, "var s = 0; for (var i = 0; i < 1000000; i++) { bare.x = i; s += bare.x; } s");
}
void BM_PropertyGetSetPlainObject(benchmark::State& state) {
    TheFixture().Loop(state, "var s = 0; for (var i = 0; i < 1000000; i++) { object.x = i; s += object.x; } s");
}
}  // namespace

// These keep the default CPU time, as the scripts run on the benchmark's own thread.
BENCHMARK(BM_MethodThroughBinding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEngineNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyGetSetHookedObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyGetSetForwardingProxy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PropertyGetSetPlainObject)->Unit(benchmark::kMillisecond);
