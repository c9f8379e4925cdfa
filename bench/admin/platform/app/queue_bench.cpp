// The application's event queue under load: 4 producer threads x 250k
// triggerAsync to one listener, and the round trip of triggerAsyncWithCallback,
// each against a minimal mutex + condition-variable queue in the same harness
// (the floor).
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/hostlog/rez_log.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kProducers = 4;
constexpr int kPerProducer = 250000;

// Set to 0 at the start of each four-producer round. The round-trip benchmark triggers the same
// listener, so it adds to this count as well.
long g_handled = 0;
void Count(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    ++g_handled;
    result.SetAsInt(1);
}

struct Harness {
    Harness() {
        // The log is started only if none exists yet, and before the application is constructed.
        if (pRezLog == nullptr) (void)InitRezLog();
        app = std::make_unique<RezApp>(sstring("BenchApp"), sstring(""), std::vector<sstring>{}, false);
        // Joined as Run joins it, with its top-level code taken as still running:
        // events posted after that code has returned are refused.
        (void)app->GetComp()->AddToApp();
        // The script object is fetched once the component has joined the application. Count is
        // registered under "tick", the name that both benchmarks trigger.
        self = RezScriptObject::GetRezScriptObject(app->GetComp(), app->GetComp()->GetScriptObject());
        self->listen(sstring("tick"), &Count);
    }
    std::unique_ptr<RezApp> app;
    RezScriptObject* self;
};

Harness& TheHarness() {
    // Deliberately never deleted, so no engine is torn down at program exit. Both application
    // benchmarks share it, and the listener is registered just once.
    static Harness* harness = new Harness;  // one engine for the whole program
    return *harness;
}

void BM_TriggerAsyncFourProducers(benchmark::State& state) {
    Harness& harness = TheHarness();
    for (auto _ : state) {
        g_handled = 0;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&harness, p] {
                // Each producer builds its own arguments once, on its own thread, and reuses them
                // for all its events, so building them is not part of the cost per event.
                RezScriptArgs args(harness.app->GetEngine());
                args.push_back(p);
                for (int i = 0; i < kPerProducer; ++i) (void)harness.self->triggerAsync(harness.self, sstring("tick"), args);
            });
        // One dispatch call per posted event, 4 x 250,000 = 1,000,000, made on this thread while
        // the producers are still posting. The threads are joined only afterwards, so posting and
        // dispatching overlap in the measured time.
        for (int i = 0; i < kProducers * kPerProducer; ++i) (void)harness.app->DispatchOneEvent();
        for (std::thread& producer : producers) producer.join();
        benchmark::DoNotOptimize(g_handled);
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}
// Wall-clock time is used because the work is spread over five threads.
BENCHMARK(BM_TriggerAsyncFourProducers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The floor: a deque of small records under one mutex with a condition variable.
struct FloorEvent {
    int value;
    void (*callback)(int, void*);
    // In the round trip this carries the address of the producer's Waiter; the four-producer run
    // passes null.
    void* parameter;
};

// An unbounded first-in, first-out queue: Push never waits for room, while Pop blocks until there
// is an event.
class FloorQueue {
public:
    void Push(FloorEvent event) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        // Notified after the lock is released, so that the woken consumer does not run straight
        // into a mutex still held here.
        ready_.notify_one();
    }
    FloorEvent Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers an event pushed before the wait began, whose notification nobody
        // received, as well as spurious wake-ups.
        ready_.wait(lock, [this] { return !events_.empty(); });
        // Copied out first, because pop_front destroys the element.
        FloorEvent event = events_.front();
        events_.pop_front();
        return event;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FloorEvent> events_;
};

void BM_FloorFourProducers(benchmark::State& state) {
    FloorQueue queue;
    for (auto _ : state) {
        long handled = 0;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&queue, p] {
                for (int i = 0; i < kPerProducer; ++i) queue.Push({p, nullptr, nullptr});
            });
        // The values are the producer numbers 0 to 3, so the comparison is true for each event and
        // adds 1. It makes the loop read what it popped.
        for (int i = 0; i < kProducers * kPerProducer; ++i) handled += queue.Pop().value >= 0;
        for (std::thread& producer : producers) producer.join();
        benchmark::DoNotOptimize(handled);
    }
    state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
}
BENCHMARK(BM_FloorFourProducers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Round trip: a component thread queues with a callback and waits for it.
struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    // Records the completion itself, since a notification sent before the producer starts waiting
    // would otherwise be lost.
    bool called = false;
};

// Takes the Waiter through the untyped parameter given when the event was queued. The listener's
// result is ignored; only the fact of completion counts.
void Completed(ScriptValue&, void* parameter) {
    auto* waiter = static_cast<Waiter*>(parameter);
    {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        waiter->called = true;
    }
    waiter->done.notify_one();
}

constexpr int kRoundTrips = 20000;

void BM_TriggerAsyncWithCallbackRoundTrip(benchmark::State& state) {
    Harness& harness = TheHarness();
    for (auto _ : state) {
        std::thread producer([&harness] {
            RezScriptArgs args(harness.app->GetEngine());
            // One waiter serves all the trips, because the thread waits for each completion before
            // it posts the next event and so never has two outstanding.
            Waiter waiter;
            for (int i = 0; i < kRoundTrips; ++i) {
                // Must be cleared before the event is posted. Clearing it afterwards could wipe
                // out a completion that had already arrived, and the wait would then never end.
                waiter.called = false;
                (void)harness.self->triggerAsyncWithCallback(harness.self, sstring("tick"), args, &Completed, &waiter);
                std::unique_lock<std::mutex> lock(waiter.mutex);
                waiter.done.wait(lock, [&] { return waiter.called; });
            }
        });
        // Exactly one dispatch per trip, on this thread, so each trip crosses from the producer to
        // this thread and back.
        for (int i = 0; i < kRoundTrips; ++i) (void)harness.app->DispatchOneEvent();
        producer.join();
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_TriggerAsyncWithCallbackRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();


void BM_FloorRoundTrip(benchmark::State& state) {
    FloorQueue queue;
    for (auto _ : state) {
        // The same exchange as above with the engine taken out: the producer pushes its waiter's
        // address and sleeps until this thread has set the flag.
        std::thread producer([&queue] {
            Waiter waiter;
            for (int i = 0; i < kRoundTrips; ++i) {
                waiter.called = false;
                queue.Push({i, nullptr, &waiter});
                std::unique_lock<std::mutex> lock(waiter.mutex);
                waiter.done.wait(lock, [&] { return waiter.called; });
            }
        });
        for (int i = 0; i < kRoundTrips; ++i) {
            // This loop does by hand what dispatching and Completed do in the application's run:
            // take the event, set the flag under the waiter's mutex, then wake the producer.
            FloorEvent event = queue.Pop();
            auto* waiter = static_cast<Waiter*>(event.parameter);
            {
                std::lock_guard<std::mutex> lock(waiter->mutex);
                waiter->called = true;
            }
            waiter->done.notify_one();
        }
        producer.join();
    }
    // One item is one full round trip, 20,000 per iteration, so the rate compares directly with
    // the application's.
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_FloorRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
