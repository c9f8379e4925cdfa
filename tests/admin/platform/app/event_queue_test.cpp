/*
 * Queues events on the script object of a RezApp, takes them out with the dispatch calls and
 * compares what the handlers noted. Events with a completion callback are expected first, then the
 * others in the order queued, and a quit ends the dispatch that meets it. A single dispatch gives
 * 0 for an ordinary event and the code for a quit, while DispatchNextEvent gives -1 on an empty
 * queue. The handlers are plain functions, so they reach the test's vectors through file-level
 * pointers that must be set before anything is dispatched.
 */
#include "app_fixture.h"

#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"

#include <string>
#include <thread>
#include <vector>

namespace {
// SetUp points both at members of the current fixture, so Record and Completed may run only while
// that fixture lives.
std::vector<int>* g_seen = nullptr;
std::vector<std::string>* g_callbacks = nullptr;

// Notes the first argument, or -1 when there is none, and returns its double. The doubling lets a
// test see that a completion callback received this handler's result and not the argument.
void Record(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    const int value = args.size() > 0 ? args[0]->GetAsInt() : -1;
    g_seen->push_back(value);
    result.SetAsInt(value * 2);
}

// Writes what a handler got: "i3 btrue d1.5 s'x'". With -1 first, it dispatches
// the next event before it looks at its own arguments.
std::vector<std::string>* g_arguments = nullptr;
RezApp* g_app = nullptr;
void Describe(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // IsInt comes first, so a bool or string in front is never read as the nesting mark.
    const bool nest = args.size() > 0 && args[0]->IsInt() && args[0]->GetAsInt() == -1;
    // The nested event runs before the arguments here are read, so storage shared between the two
    // would show up as wrong words.
    if (nest) (void)g_app->DispatchOneEvent();
    std::string words;
    // No arguments leave words empty. A double is cut to three characters: to_string gives
    // 1.500000 for 1.5, and 1.5 remains.
    for (int i = 0; i < args.size(); ++i) {
        ScriptValue& value = *args[i];
        if (!words.empty()) words += ' ';
        if (value.IsInt()) words += "i" + std::to_string(value.GetAsInt());
        else if (value.IsBool()) words += value.GetAsBool() ? "btrue" : "bfalse";
        else if (value.IsDouble()) words += "d" + std::to_string(value.GetAsDouble()).substr(0, 3);
        else if (value.IsString()) words += "s'" + std::string(value.GetAsString().c_str()) + "'";
        else words += "?";
    }
    g_arguments->push_back(words);
    result.SetAsInt(args.size());
}

// The parameter is the tag given when the event was queued, as a pointer; the tests pass string
// literals, which outlive any wait in the queue.
void Completed(ScriptValue& result, void* parameter) {
    g_callbacks->push_back(std::string(static_cast<const char*>(parameter)) + "=" + std::to_string(result.GetAsInt()));
}
}  // namespace

class EventQueue : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        app = std::make_unique<RezApp>(sstring("QueueApp"), sstring("var started = true;"), std::vector<sstring>{},
                                       false);
        // The component joins as Run makes it join; the test then plays the part
        // of the application's top-level code, which has not returned yet.
        ASSERT_TRUE(app->GetComp()->AddToApp());
        // Fetched after the component has joined. The fixture doesn't delete it and makes no use
        // of it once the application is reset.
        self = RezScriptObject::GetRezScriptObject(app->GetComp(), app->GetComp()->GetScriptObject());
        self->listen(sstring("tick"), &Record);
        // A handler for the quit name is registered so that, if it ever ran, its value would turn
        // up in seen.
        self->listen(sstring("REZ_QUIT"), &Record);
        g_seen = &seen;
        g_callbacks = &callbacks;
    }
    void TearDown() override {
        app.reset();
        AppFixture::TearDown();
    }
    // Queues one event with a single int from self to self and tells whether it was accepted.
    // Without a callback the tag is ignored.
    bool Queue(int value, ScriptAsyncCallbackFunc callback = nullptr, const char* tag = "", const char* event = "tick") {
        RezScriptArgs args(app->GetEngine());
        args.push_back(value);
        if (callback != nullptr) return self->triggerAsyncWithCallback(self, sstring(event), args, callback, (void*)tag);
        return self->triggerAsync(self, sstring(event), args);
    }

    std::unique_ptr<RezApp> app;
    RezScriptObject* self = nullptr;
    std::vector<int> seen;
    std::vector<std::string> callbacks;
};

TEST_F(EventQueue, CallbackEventsGoFirstThenQueueOrder) {
    EXPECT_EQ(app->DispatchNextEvent(), -1);  // empty: no wait
    ASSERT_TRUE(Queue(1));
    ASSERT_TRUE(Queue(2));
    ASSERT_TRUE(Queue(3));
    // Queued last but dispatched first because of its callback. Record returns 4 * 2, so Completed
    // notes "four=8".
    ASSERT_TRUE(Queue(4, &Completed, "four"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(seen, (std::vector<int>{4, 1, 2, 3}));
    EXPECT_EQ(callbacks, (std::vector<std::string>{"four=8"}));
}

TEST_F(EventQueue, HandlersGetTheArgumentsTheyWereQueuedWith) {
    std::vector<std::string> arguments;
    g_arguments = &arguments;
    g_app = app.get();
    self->listen(sstring("describe"), &Describe);
    // The argument list dies when this lambda returns, long before the dispatch, so the queue has
    // to keep the values itself.
    const auto queue = [&](auto fill) {
        RezScriptArgs args(app->GetEngine());
        fill(args);
        ASSERT_TRUE(self->triggerAsync(self, sstring("describe"), args));
    };
    queue([](RezScriptArgs& args) {
        args.push_back(3);
        args.push_back(true);
        args.push_back(1.5);
    });
    queue([](RezScriptArgs& args) { args.push_back(sstring("x")); });  // not plain data
    queue([](RezScriptArgs& args) {
        for (int i = 1; i <= 5; ++i) args.push_back(i);  // more than a record holds
    });
    queue([](RezScriptArgs&) {});
    queue([](RezScriptArgs& args) { args.push_back(false); });
    // The lists change in kind and length from one event to the next, so values left over from an
    // earlier event would show: the empty list must stay empty and the last one must be a lone
    // bfalse.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(arguments, (std::vector<std::string>{"i3 btrue d1.5", "s'x'", "i1 i2 i3 i4 i5", "", "bfalse"}));

    // A handler that dispatches an event itself keeps its own arguments.
    arguments.clear();
    queue([](RezScriptArgs& args) {
        args.push_back(-1);
        args.push_back(7);
    });
    queue([](RezScriptArgs& args) {
        args.push_back(8);
        args.push_back(9);
    });
    queue([](RezScriptArgs& args) { args.push_back(1); });
    // Two calls handle three events. The first starts the handler with -1, which dispatches 8 9
    // before noting its own -1 7, so the inner words come first; the second call handles 1.
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(arguments, (std::vector<std::string>{"i8 i9", "i-1 i7", "i1"}));
}

TEST_F(EventQueue, QuitEndsOneDispatchAndTheQueueGoesOnWorking) {
    ASSERT_TRUE(Queue(1));
    // An event named like the quit event is the quit: its handler never runs.
    ASSERT_TRUE(Queue(9, nullptr, "", "REZ_QUIT"));
    ASSERT_TRUE(app->PostQuitEvent(7));
    ASSERT_TRUE(Queue(2, &Completed, "first"));
    ASSERT_TRUE(Queue(3));
    // The callback event 2 runs first, then 1, then the quit with 9 ends the loop. The quit with 7
    // and the event 3 are left, which makes the count of 2 below.
    EXPECT_EQ(app->DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT), 9);
    EXPECT_EQ(seen, (std::vector<int>{2, 1}));
    EXPECT_EQ(callbacks, (std::vector<std::string>{"first=4"}));
    EXPECT_EQ(app->GetExitCode(), 9);
    // A quit ends the loop and sets the exit code, but the application isn't exiting until its
    // top-level code has returned.
    EXPECT_FALSE(app->Exiting());
    EXPECT_EQ(app->QueuedEventCount(), 2u) << "the events behind it stay";

    // The quit with 7 is now in front, so this loop ends before 3 runs; the next single dispatch
    // takes 3.
    EXPECT_EQ(app->DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT), 7);
    EXPECT_EQ(app->GetExitCode(), 7);
    EXPECT_EQ(app->DispatchNextEvent(), 0);
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(app->DispatchNextEvent(), -1) << "an empty queue, not the old code";

    // Posting goes on: a later loop hears its events and its own quit.
    ASSERT_TRUE(Queue(4));
    ASSERT_TRUE(app->PostNullEvent());
    ASSERT_TRUE(app->PostQuitEvent(8));
    ASSERT_TRUE(Queue(5));
    // 4 is handled, the null event passes without a handler, and the quit with 8 stops the loop
    // with 5 still queued.
    EXPECT_EQ(app->DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT), 8);
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3, 4, 5}));

    // The named quit with a completion callback: the callback never runs either;
    // without an argument it carries the code 0.
    RezScriptArgs none(app->GetEngine());
    ASSERT_TRUE(self->triggerAsyncWithCallback(self, sstring("REZ_QUIT"), none, &Completed, (void*)"quit"));
    // This 0 is the quit's own code, not the sign of an ordinary event; the callback list at the
    // end has no "quit" entry.
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    ASSERT_TRUE(Queue(6, &Completed, "named"));
    ASSERT_TRUE(Queue(11, nullptr, "", "REZ_QUIT"));
    ASSERT_TRUE(self->triggerAsync(self, sstring("REZ_QUIT"), none));
    // 6 goes first for its callback and notes "named=12", then the quit with 11 ends the loop. The
    // quit without an argument stays behind and later sets the exit code from 11 back to 0.
    EXPECT_EQ(app->DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT), 11);
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(app->GetExitCode(), 0);
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 3, 4, 5, 6}));
    EXPECT_EQ(callbacks, (std::vector<std::string>{"first=4", "named=12"}));
}

// Once the application's top-level code has returned nobody dispatches any
// more: what is posted then is refused at once, and a dispatch gives the code.
TEST_F(EventQueue, EventsAreRefusedOnceTheTopLevelCodeHasReturned) {
    EnableLog("Event");
    // The first loop returns 5 and the null event gives 0, so the second quit carries 5 * 10 + 0 +
    // 1 = 51. A loop that returned the old code, or a wrong value for the null event, would change
    // that number.
    RezApp ended(sstring("EndedApp"),
                 // A second loop after the first quit hears its own events.
                 sstring("var w = CurrentWorkspace; w.postQuitEvent(5); var first = w.dispatchEvents();"
                         "w.postNullEvent(); var next = w.dispatchOneEvent();"
                         "w.postQuitEvent(first * 10 + next + 1); w.dispatchEvents();"),
                 std::vector<sstring>{}, false);
    ASSERT_TRUE(ended.Run());
    ASSERT_NE(ended.GetComp(), nullptr);
    EXPECT_TRUE(ended.Exiting());
    EXPECT_EQ(ended.GetExitCode(), 51);
    RezScriptObject* other = RezScriptObject::GetRezScriptObject(ended.GetComp(), ended.GetComp()->GetScriptObject());
    // An event nobody listens to is refused anyway, so without this handler the refusal below
    // would prove nothing about the exit.
    other->listen(sstring("tick"), &Record);
    RezScriptArgs args(ended.GetEngine());
    args.push_back(1);
    EXPECT_FALSE(other->triggerAsync(other, sstring("tick"), args));
    EXPECT_FALSE(ended.PostNullEvent());
    EXPECT_EQ(ended.QueuedEventCount(), 0u);
    EXPECT_EQ(ended.DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT), 51);
    // While the application runs, an empty queue gives -1; from now on it gives the exit code.
    EXPECT_EQ(ended.DispatchNextEvent(), 51);
    // The line goes on with the event's id, so it is searched for by its beginning instead of
    // being compared whole with LogHas.
    bool skipped = false;
    for (const std::string& line : LogLines())
        skipped |= line.find("Skipping event because app is exiting: (ID = ") != std::string::npos;
    EXPECT_TRUE(skipped);
}

TEST_F(EventQueue, PeekCancelAndNullEvents) {
    sstring text;
    EXPECT_FALSE(app->GetNextEvent(text));
    EXPECT_FALSE(app->CancelNextEvent());
    ASSERT_TRUE(Queue(5, &Completed, "cancelled"));
    ASSERT_TRUE(app->GetNextEvent(text));
    // Asking twice finds the same event: looking at it doesn't take it out of the queue.
    ASSERT_TRUE(app->GetNextEvent(text));
    EXPECT_STREQ(text.c_str(), "tick");
    // The event is dropped without its handler or its callback running; the checks of callbacks
    // and seen depend on both.
    EXPECT_TRUE(app->CancelNextEvent());
    EXPECT_TRUE(callbacks.empty());
    ASSERT_TRUE(app->PostNullEvent());
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_TRUE(seen.empty());
    // Nobody listens: nothing is queued, the callback never runs.
    RezScriptArgs args(app->GetEngine());
    EXPECT_FALSE(self->triggerAsyncWithCallback(self, sstring("nobody"), args, &Completed, (void*)"x"));
    EXPECT_EQ(app->QueuedEventCount(), 0u);
}

TEST_F(EventQueue, LongEventNamesAreDescribedWithinTheBuffer) {
    TriggerInfo event;
    event.id = 42;
    event.text = S(std::string(5000, 'e'));
    // The 16 bytes past the size passed on are filled with a marker, so a write beyond the limit
    // is noticed.
    char buffer[EVENT_DESC_BUFFER_SIZE + 16];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    sstring text = GetEventDesc(buffer, EVENT_DESC_BUFFER_SIZE, event);
    // The text is cut one short of the buffer size, which leaves room for the terminating zero.
    EXPECT_EQ(text.getLength(), EVENT_DESC_BUFFER_SIZE - 1);
    for (std::size_t i = EVENT_DESC_BUFFER_SIZE; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#');
    // Format marks in an event's name must come out letter for letter, which they wouldn't if the
    // name were itself used as a format.
    event.text = sstring("%s%n%x");
    text = GetEventDesc(buffer, EVENT_DESC_BUFFER_SIZE, event);
    EXPECT_NE(std::string(text.c_str()).find("Text = %s%n%x, Obj = 0x00000000 (null)"), std::string::npos);
}

// Several producer threads against one dispatcher (also run under ThreadSanitizer):
// nothing lost, and each producer's events in the order it queued them.
TEST_F(EventQueue, ProducerThreadsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                RezScriptArgs args(app->GetEngine());
                // The value carries its producer: thread 2 at i = 5 sends 4005, and 4005 / 2000
                // gives 2 again.
                args.push_back(t * kEach + i);
                ASSERT_TRUE(self->triggerAsync(self, sstring("tick"), args));
            }
        });
    int dispatched = 0;
    // The queue may be empty while producers are still at work, so the call that waits for an
    // event is needed; DispatchNextEvent would give -1. The loop ends by count, since no quit is
    // posted.
    while (dispatched < kThreads * kEach) {
        ASSERT_EQ(app->DispatchOneEvent(), 0);
        ++dispatched;
    }
    for (std::thread& producer : producers) producer.join();
    std::vector<int> last(kThreads, -1);
    // seen is written only by handlers, and those run on this dispatching thread, so it needs no
    // lock.
    for (int value : seen) {
        ASSERT_GT(value, last[value / kEach]) << "events of one producer out of order";
        last[value / kEach] = value;
    }
    // Sorted, the values must be exactly 0 to 7999, so a lost event and one delivered twice both
    // fail.
    std::vector<int> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), static_cast<std::size_t>(kThreads * kEach));
    for (int i = 0; i < kThreads * kEach; ++i) ASSERT_EQ(sorted[i], i);
}

// Records live in blocks of slots that are reused as a whole: many rounds of
// events, each more than a block, with callback events among them and names and
// argument kinds that change from round to round, keep their order and contents.
TEST_F(EventQueue, OrderAndContentsHoldAcrossReusedBlocks) {
    self->listen(sstring("tock"), &Record);
    constexpr int kRounds = 8;
    constexpr int kEach = 2500;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        seen.clear();
        callbacks.clear();
        std::vector<int> callback_values;
        std::vector<std::string> names;
        for (int i = 0; i < kEach; ++i) {
            // The round shifts the pattern: event 0 is a tock in round 0 and a tick in round 1, so
            // a name left in a reused slot would be caught.
            const char* name = (i + round) % 3 == 0 ? "tock" : "tick";
            RezScriptArgs args(app->GetEngine());
            args.push_back(i);
            // Only odd rounds add a string. Record reads just the first argument, so the expected
            // values stay the same.
            if (round % 2 == 1) args.push_back(sstring("not plain"));
            // Matches 7, 257 and so on up to 2257: 10 callback events a round, which leaves 2490
            // others.
            if (i % 250 == 7) {
                ASSERT_TRUE(self->triggerAsyncWithCallback(self, sstring(name), args, &Completed, (void*)"c"));
                callback_values.push_back(i);
            } else {
                ASSERT_TRUE(self->triggerAsync(self, sstring(name), args));
                names.push_back(name);
            }
        }
        ASSERT_EQ(app->QueuedEventCount(), static_cast<std::size_t>(kEach));
        // The callback events go ahead of everything, so as many dispatches as there are callbacks
        // must give exactly their values, in order.
        for (std::size_t i = 0; i < callback_values.size(); ++i) ASSERT_EQ(app->DispatchOneEvent(), 0);
        ASSERT_EQ(seen, callback_values);
        sstring text;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(app->GetNextEvent(text));
            ASSERT_STREQ(text.c_str(), names[i].c_str()) << i;
            // A cancelled event in the middle of a block is done with like a dispatched one.
            if (i == names.size() / 2) {
                ASSERT_TRUE(app->CancelNextEvent());
                continue;
            }
            ASSERT_EQ(app->DispatchOneEvent(), 0);
        }
        ASSERT_EQ(app->DispatchNextEvent(), -1);
        std::vector<int> expected = callback_values;
        // Rebuilds the order of the others. kept numbers them from 0, and the one numbered 1245,
        // which is i = 1250 after five callback events, is left out because it was cancelled.
        for (int i = 0, kept = 0; i < kEach; ++i) {
            if (i % 250 == 7) continue;
            if (kept++ != static_cast<int>(names.size() / 2)) expected.push_back(i);
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(callbacks.size(), callback_values.size());
    }
}

TEST_F(EventQueue, TextApplicationReportsNoFileAndTheCurrentDirectory) {
    EXPECT_STREQ(app->GetFilename().c_str(), "no file");
    EXPECT_STREQ(app->GetName().c_str(), "QueueApp");
    EXPECT_EQ(RezApp::FindApp(sstring("QueueApp")), app.get());
    EXPECT_EQ(RezApp::FindApp(sstring("Other")), nullptr);
    // The address is the application's own and belongs to no component, so the call has to refuse
    // it.
    EXPECT_FALSE(app->KillComp(reinterpret_cast<RezComp*>(app.get())));
}
