// A component shared object for the application tests. It provides Counter (with
// constructor, destructor, methods, a static method, property handlers and a
// worker thread that queues events), Tally for finalisation (it counts its
// constructions and destructions), and Alpha and Beta for the friend tests.
// Every entry point and handler call is appended to the file named by
// REZ_TEST_PLUGIN_LOG, so tests can count them after the plug-in is gone.
#include "rez/plugin_memory.h"
#include "rez/script_interfaces.h"
#include "rez/services/lib_manager.h"
#include "rez/services/service_guids.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>


namespace {

// Opens, appends and closes for each line, so the line is handed to the file at once and outlives
// an unload or an abrupt end of the process. Without the variable nothing is written, and a file
// that does not open is skipped silently.
void Note(const std::string& line) {
    const char* path = std::getenv("REZ_TEST_PLUGIN_LOG");
    if (path == nullptr) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// An sstring can give a null pointer, from which a std::string must not be built; it becomes empty
// text here. The local keeps the characters alive while they are copied.
std::string Text(const ScriptValue& value) {
    sstring text = value.GetAsString();
    return text.c_str() ? text.c_str() : "";
}

// The native state behind one Counter instance, made by Construct and freed by Destroy. mutex and
// done carry the news of callbacks from TickDone to the waiting worker. value and properties need
// no lock, because the worker does not touch them.
struct Counter {
    int value = 0;
    std::map<std::string, int> properties;
    std::thread worker;
    std::mutex mutex;
    std::condition_variable done;
    int callbacks = 0;
};

// Gives null when there is no private side or no counter attached to it, as after Destroy. Add,
// Value and the property handlers test for that before they touch anything.
Counter* Of(ScriptPrivate* side) { return side != nullptr ? static_cast<Counter*>(side->GetPrivateData()) : nullptr; }

// The instance holds the counter through its private data until Destroy takes it back. Without an
// argument the value stays 0.
void Construct(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    auto* counter = new Counter;
    if (args.size() > 0) counter->value = args[0]->GetAsInt();
    side->SetPrivateData(counter);
    Note("construct " + std::to_string(counter->value));
}

void Destroy(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue&) {
    Counter* counter = Of(side);
    Note("destroy " + std::to_string(counter != nullptr ? counter->value : -1));
    // The worker uses a raw pointer to the counter, so it must have ended before the delete.
    // Destroying a std::thread that is still joinable would also end the program.
    if (counter != nullptr && counter->worker.joinable()) counter->worker.join();
    delete counter;
    if (side != nullptr) side->SetPrivateData(nullptr);
}

// Adds all arguments to the running value, so a Counter made with 5 answers 10 to add(2, 3).
// Without a counter the result is left as it was passed in.
void Add(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    Counter* counter = Of(side);
    if (counter == nullptr) return;
    for (int index = 0; index < args.size(); ++index) counter->value += args[index]->GetAsInt();
    result.SetAsInt(counter->value);
}

void Value(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    if (Counter* counter = Of(side)) result.SetAsInt(counter->value);
}

void Version(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    result.SetAsString(sstring("counter-1"));
    Note(std::string("static on ") + object->getCompName().c_str());
}

// parameter is the counter given when the tick was queued, and result is what the script's handler
// returned. Counting under the mutex means the worker cannot miss the change between testing its
// condition and going to sleep.
void TickDone(ScriptValue& result, void* parameter) {
    auto* counter = static_cast<Counter*>(parameter);
    Note("callback " + std::to_string(result.GetAsInt()));
    std::lock_guard<std::mutex> lock(counter->mutex);
    ++counter->callbacks;
    counter->done.notify_all();
}

// startWorker(n): a thread of ours queues n "tick" events, each waiting for its
// completion callback before the next, as component threads do.
void StartWorker(LibManager&, ScriptPrivate* side, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    Counter* counter = Of(side);
    const int count = args.size() > 0 ? args[0]->GetAsInt() : 1;
    ScriptEngine* engine = object->GetEngine();
    counter->worker = std::thread([counter, object, engine, count] {
        for (int tick = 1; tick <= count; ++tick) {
            ScriptArgs* tick_args = engine->NewScriptArgs();
            tick_args->push_back(tick);
            const bool queued = object->triggerAsyncWithCallback(object, sstring("tick"), *tick_args, &TickDone, counter);
            // The list is deleted as soon as the call returns, though the event may run later, so
            // this relies on the queued event keeping what it needs.
            delete tick_args;
            if (!queued) {
                Note("not queued");
                return;
            }
            std::unique_lock<std::mutex> lock(counter->mutex);
            // callbacks is a running total, so waiting for it to reach tick also works when the
            // callback ran before the wait began.
            counter->done.wait(lock, [&] { return counter->callbacks >= tick; });
        }
        Note("worker done");
    });
    result.SetAsBool(true);
}

// Blocks the caller until the worker ends. The worker in turn waits for callbacks that come from
// dispatched events, so the script has to dispatch all its ticks before calling this. Without a
// running worker it just answers the count, and -1 stands for no counter.
void JoinWorker(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    Counter* counter = Of(side);
    if (counter != nullptr && counter->worker.joinable()) counter->worker.join();
    result.SetAsInt(counter != nullptr ? counter->callbacks : -1);
}

// Names that start with "p_" are accepted and then served by GetProp and SetProp; any other name
// is declined and stays an ordinary script property.
bool AddProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClass) {
    const std::string key = Text(name);
    Note("add " + key + (onClass ? " static" : " instance"));
    return key.rfind("p_", 0) == 0;
}
void GetProp(LibManager&, ScriptPrivate* side, ScriptObject*, const ScriptValue& name, ScriptValue& value, bool) {
    Counter* counter = Of(side);
    // Ten times the stored number, so that a value read through this handler can be told from one
    // the script engine kept itself: 4 reads as 40. A name not yet in the map is added with 0.
    if (counter != nullptr) value.SetAsInt(counter->properties[Text(name)] * 10);
}
void SetProp(LibManager&, ScriptPrivate* side, ScriptObject*, const ScriptValue& name, const ScriptValue& value, bool) {
    if (Counter* counter = Of(side)) counter->properties[Text(name)] = value.GetAsInt();
}
void DelProp(LibManager&, ScriptPrivate* side, ScriptObject*, const ScriptValue& name, bool) {
    if (Counter* counter = Of(side)) counter->properties.erase(Text(name));
}

// triggerFromThread(): a synchronous trigger made on a thread of ours, which the
// host refuses by ending the program.
void TriggerFromThread(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs&, ScriptValue& result) {
    ScriptEngine* engine = object->GetEngine();
    ScriptArgs* args = engine->NewScriptArgs();
    ScriptValue* value = engine->NewScriptValue();
    // Joined within the same statement, so the locals captured by reference outlive the thread.
    // The note that follows can appear only if trigger returned.
    std::thread([&] { object->trigger(object, sstring("tick"), *args, *value); }).join();
    Note("trigger from thread returned");
    result.SetAsBool(true);
}

// relay(text, object): triggers "relay" synchronously, whose handler may call
// this component's methods again and collect, then answers what its own
// arguments read afterwards: the text and the object's "n".
void Relay(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    if (args.size() != 2) return;
    ScriptEngine* engine = object->GetEngine();
    ScriptArgs* inner = engine->NewScriptArgs();
    ScriptValue* answer = engine->NewScriptValue();
    inner->push_back(*args[0]);
    (void)object->trigger(object, sstring("relay"), *inner, *answer);
    // args is first read again here, after the handler may have called relay with other arguments
    // and collected. Copies taken before the trigger would hide any damage to them.
    ScriptObject* held = args[1]->GetAsObject();
    ScriptValue* number = engine->NewScriptValue();
    if (held != nullptr) (void)held->GetProperty(sstring("n"), *number);
    // The pieces are joined before the values they are read from are deleted.
    result.SetAsString(args[0]->GetAsString() + sstring("/") + number->GetAsString() + sstring("/") +
                       answer->GetAsString());
    engine->DeleteScriptValue(number);
    engine->DeleteScriptValue(answer);
    engine->DeleteScriptArgs(inner);
}

// befriend(name): the component makes the named component its friend.
void Befriend(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // addFriend is reached only with exactly one argument; any other count answers false.
    result.SetAsBool(args.size() == 1 && side->addFriend(args[0]->GetAsString()));
}

// Tally counts constructions and destructions. new Tally(bytes) holds that many
// bytes from the host's memory service; whenGone(f) makes the destructor call f
// with the instance's serial number (from the application thread, after the
// collector has freed the instance).
struct TallyRecord {
    int serial = 0;
    // Stays null when no bytes were asked for or none could be had. size is added to g_tally_bytes
    // only when this is set.
    void* bytes = nullptr;
    unsigned long size = 0;
};
// Serials are drawn from this count, so tests that expect them to start at 1 need a plug-in whose
// counters begin at zero.
int g_tally_made = 0;
int g_tally_destroyed = 0;
unsigned long g_tally_bytes = 0;

PluginMemory* HostMemory(LibManager& libs) { return static_cast<PluginMemory*>(libs.GetPlugin(PLUGIN_MEMORY_GUID)); }

void TallyConstruct(LibManager& libs, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    auto* record = new TallyRecord;
    record->serial = ++g_tally_made;
    if (args.size() > 0 && args[0]->GetAsInt() > 0) {
        PluginMemory* memory = HostMemory(libs);
        record->size = static_cast<unsigned long>(args[0]->GetAsInt());
        record->bytes = memory != nullptr ? memory->malloc(record->size) : nullptr;
        if (record->bytes != nullptr) {
            std::memset(record->bytes, 0x5a, record->size);  // really taken, not just reserved
            g_tally_bytes += record->size;
        }
    }
    side->SetPrivateData(record);
}

void TallyDestroy(LibManager& libs, ScriptPrivate* side, ScriptObject* object, ScriptArgs&, ScriptValue&) {
    auto* record = static_cast<TallyRecord*>(side->GetPrivateData());
    // Counted ahead of the null check, so a repeated destructor call shows in the total as well as
    // in the log.
    ++g_tally_destroyed;
    if (record == nullptr) {
        Note("tally destroyed twice");
        return;
    }
    // Cleared before the script function below is called, since that function may make objects and
    // collect. A second destructor call for this instance would then find null and leave the
    // record alone.
    side->SetPrivateData(nullptr);
    ScriptValue& gone = side->GetPrivateDataAsScriptValue();
    // Set only if whenGone was called. The record is deleted after this call, because its serial
    // is the argument.
    if (!gone.IsNull()) {
        ScriptEngine* engine = object->GetEngine();
        ScriptArgs* args = engine->NewScriptArgs();
        ScriptValue* result = engine->NewScriptValue();
        args->push_back(record->serial);
        engine->GetGlobalObj()->CallMethod(gone, *args, *result, false);
        delete result;
        delete args;
    }
    if (record->bytes != nullptr) {
        // Bytes exist only if the service was found at construction, and they go back to the
        // service they came from.
        HostMemory(libs)->free(record->bytes);
        g_tally_bytes -= record->size;
    }
    delete record;
}

void TallySerial(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    auto* record = static_cast<TallyRecord*>(side->GetPrivateData());
    result.SetAsInt(record != nullptr ? record->serial : -1);
}

// The function is kept as the instance's private script value, where TallyDestroy looks for it. A
// call with any other number of arguments changes nothing.
void TallyWhenGone(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (args.size() == 1) side->SetPrivateDataAsScriptValue(*args[0]);
}

void TallyMade(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsInt(g_tally_made);
}
void TallyDestroyed(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsInt(g_tally_destroyed);
}
void TallyBytes(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    // Passed as a double because a total in bytes can go beyond the range of an int.
    result.SetAsDouble(static_cast<double>(g_tally_bytes));
}

// The closing null marks the end, as no length is passed along. Each name listed here is also
// accepted by ConfigCompClass, and the two have to be kept in step.
const char* kNames[] = {"Counter", "Alpha", "Beta", "Tally", nullptr};

}  // namespace

// Notes the call before deciding, so a refused load counts as an init too.
extern "C" bool Init(LibManager&) {
    Note("init");
    return std::getenv("REZ_TEST_PLUGIN_REFUSE") == nullptr;
}

// The tally line is written only if a Tally was made. Its two counts agree only when the instances
// have all been destroyed before this call.
extern "C" bool Shutdown(LibManager&) {
    if (g_tally_made != 0)
        Note("tally made " + std::to_string(g_tally_made) + " destroyed " + std::to_string(g_tally_destroyed));
    Note("shutdown");
    return true;
}

extern "C" const char** GetCompNames(LibManager&) { return kNames; }

// Fills in the class for one component name and notes each request, which lets a test see that a
// class is configured once. Alpha registers nothing of its own and is still accepted; a null or
// unknown name answers false.
extern "C" bool ConfigCompClass(LibManager&, const char* name, ScriptClass* clasp) {
    const std::string component = name != nullptr ? name : "";
    Note("config " + component);
    if (component == "Counter") {
        clasp->SetConstructor(&Construct);
        clasp->SetDestructor(&Destroy);
        clasp->SetPropHandlers(&AddProp, &GetProp, &SetProp, &DelProp);
        clasp->AddMethod(sstring("add"), &Add);
        clasp->AddMethod(sstring("value"), &Value);
        clasp->AddMethod(sstring("startWorker"), &StartWorker);
        clasp->AddMethod(sstring("joinWorker"), &JoinWorker);
        clasp->AddMethod(sstring("triggerFromThread"), &TriggerFromThread);
        clasp->AddMethod(sstring("relay"), &Relay);
        clasp->AddStaticMethod(sstring("version"), &Version);
        return true;
    }
    if (component == "Tally") {
        clasp->SetConstructor(&TallyConstruct);
        clasp->SetDestructor(&TallyDestroy);
        clasp->AddMethod(sstring("serial"), &TallySerial);
        clasp->AddMethod(sstring("whenGone"), &TallyWhenGone);
        clasp->AddStaticMethod(sstring("made"), &TallyMade);
        clasp->AddStaticMethod(sstring("destroyed"), &TallyDestroyed);
        clasp->AddStaticMethod(sstring("bytesHeld"), &TallyBytes);
        return true;
    }
    if (component == "Alpha") return true;
    if (component == "Beta") {
        clasp->AddMethod(sstring("befriend"), &Befriend);
        return true;
    }
    return false;
}
