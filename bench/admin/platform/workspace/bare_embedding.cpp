// The smallest embedding of the engine: starts it, runs the example's script text
// (with stand-ins for rez's components and workspace) in a global and exits with
// the script's quit code, as rez does. The floor for rez's start-to-exit time.
#include "example_stand_ins.h"

#include <js/CompilationAndEvaluation.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>
#include <mozilla/Utf8.h>

#include <cstdio>

namespace {
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

int RunScript(JSContext* context, const std::string& text) {
    JS::RealmOptions options;
    JS::RootedObject global(context, JS_NewGlobalObject(context, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return 1;
    JSAutoRealm realm(context, global);
    if (!JS::InitRealmStandardClasses(context)) return 1;
    JS::CompileOptions compile(context);
    compile.setFileAndLine("Hello.js", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    if (!source.init(context, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return 1;
    JS::RootedValue result(context);
    JS::RootedValue code(context);
    if (!JS::Evaluate(context, compile, source, &result) || !JS_GetProperty(context, global, "code", &code) ||
        !code.isInt32())
        return 1;
    return code.toInt32();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s Hello.js\n", argv[0]);
        return 2;
    }
    if (!JS_Init()) return 1;
    JSContext* context = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (context == nullptr || !JS::InitSelfHostedCode(context)) return 1;
    const int code = RunScript(context, ExampleTextWithStandIns(argv[1]));
    JS_DestroyContext(context);
    JS_ShutDown();
    return code;
}
