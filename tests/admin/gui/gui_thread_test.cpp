// The plug-in's own GUI thread in this process: it is the first thread to touch
// Qt, blocking calls cross to it from the script thread and from a third thread,
// posted events merge and skip dead elements, and it starts again after a shutdown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "admin/gui/element/gui_html.h"
#include "admin/gui/gui_component.h"
#include "admin/gui/thread/gui_events.h"
#include "admin/gui/thread/gui_event_filter.h"
#include "rez/services/lib_manager.h"
#include "runtime/threads/pevent.h"

namespace {

// Counts the updates and presses that reach it.
class Counted : public guiHtml {
public:
    void update() override { ++updates; }
    void triggerNow() override { ++presses; }
    std::atomic<int> updates{0};
    std::atomic<int> presses{0};
};

// The host's own services: the component reaches the script thread through them.
LibManager& HostLibs() {
    InitLibManager();
    return GetLibManager();
}

class GuiThread : public testing::Test {
protected:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        component = std::make_unique<guiComponent>(libs);
        ASSERT_TRUE(component->isRunning());
        pGUI = component.get();
        thread = component->getThread();
    }
    void TearDown() override {
        if (component) component->shutdownWait();
        pGUI = nullptr;
        component.reset();
    }
    // Waits until the GUI thread has handled everything posted before.
    void Settle() { ASSERT_EQ(thread->callFunction([] {}), 1); }

    LibManager& libs = HostLibs();
    std::unique_ptr<guiComponent> component;
    guiThread* thread = nullptr;
};

TEST_F(GuiThread, QtLivesOnTheGuiThreadAndTheCallerWaitsForTheWork) {
    pthread_t ranOn{};
    bool appThere = false;
    bool mainThread = false;
    EXPECT_EQ(thread->callFunction([&] {
        ranOn = pthread_self();
        appThere = QCoreApplication::instance() != nullptr;
        mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }),
              1);
    EXPECT_TRUE(pthread_equal(ranOn, thread->id()));
    EXPECT_FALSE(pthread_equal(ranOn, pthread_self()));
    EXPECT_TRUE(appThere);
    EXPECT_TRUE(mainThread);
    EXPECT_EQ(QCoreApplication::arguments().value(0).toStdString(), "app");
}

TEST_F(GuiThread, ACallMadeOnTheGuiThreadRunsAtOnce) {
    int order = 0;
    int inner = -1;
    int outer = -1;
    EXPECT_EQ(thread->callFunction([&] {
        EXPECT_EQ(thread->callFunction([&] { inner = order++; }), 1);
        outer = order++;
    }),
              1);
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(outer, 1);
}

TEST_F(GuiThread, AThirdThreadWaitsForTheHandlerAndGetsItsResult) {
    std::atomic<bool> handlerDone{false};
    int called = -1;
    int result = -1;
    auto* element = new guiHtml();
    std::thread third([&] {
        called = thread->callFunction([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            handlerDone = true;
        });
        // A call with a handler result: setting a caption answers 1 from sendEvent.
        result = thread->callSetCaption(element, sstring("c"));
    });
    third.join();
    EXPECT_TRUE(handlerDone);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(thread->callFunction([&] { delete element; }), 1);
}

TEST_F(GuiThread, UpdatesPostedTogetherMergeIntoOneAndDeadElementsAreSkipped) {
    auto* element = new Counted();
    std::atomic<bool> release{false};
    pevent_t holding = pevent_create();
    // Hold the GUI thread so that both posts queue before the first is handled.
    std::thread holder([&] {
        (void)thread->callFunction([&] {
            pevent_set(holding);
            while (!release) std::this_thread::yield();
        });
    });
    ASSERT_EQ(pevent_wait_timeout(holding, 20000), 0);
    thread->postUpdate(element);
    thread->postUpdate(element);
    EXPECT_TRUE(fHaveUpdateRequest);
    release = true;
    holder.join();
    pevent_destroy(holding);
    Settle();
    EXPECT_EQ(element->updates, 1);
    EXPECT_FALSE(fHaveUpdateRequest);
    thread->postTrigger(element);
    Settle();
    EXPECT_EQ(element->presses, 1);
    // A press posted for an element deleted before it arrives is dropped.
    EXPECT_EQ(thread->callFunction([&] {
        thread->postTrigger(element);
        delete element;
    }),
              1);
    Settle();
}

TEST_F(GuiThread, AnUnknownEventIsLoggedAndItsCallerStillWakes) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(thread->sendEvent(new guiBlockingEvent(QEvent::User + 40)), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "guiThread::event() - unexpected event received\n");
}

TEST_F(GuiThread, InputBlocksHeldOnTheGuiThreadAreClearedByForceEnable) {
    Settle();
    EXPECT_EQ(thread->callFunction([&] {
        thread->disable();
        thread->disable();
        thread->enable();
    }),
              1);
    EXPECT_EQ(thread->getFilter()->inputBlocks(), 1);
    thread->forceEnable();
    EXPECT_EQ(thread->getFilter()->inputBlocks(), 0);
    // While a custom event is handled mouse moves are held back.
    int held = -1;
    EXPECT_EQ(thread->callFunction([&] { held = thread->getFilter()->mouseMoveBlocks(); }), 1);
    EXPECT_EQ(held, 1);
    // The caller wakes inside the handler; the hold ends just after it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (thread->getFilter()->mouseMoveBlocks() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(thread->getFilter()->mouseMoveBlocks(), 0);
}

std::atomic<int> keptBackRuns{0};
void RunKeptBack() { ++keptBackRuns; }

// Work a class keeps back (the toolkit's drawing asked for inside a paint) is
// made before each event the GUI thread handles while the class has it registered.
TEST_F(GuiThread, WorkKeptBackRunsBeforeEachEventWhileRegistered) {
    keptBackRuns = 0;
    EXPECT_EQ(thread->callFunction([&] {
        thread->runBeforeEachEvent(&RunKeptBack);
        thread->runBeforeEachEvent(&RunKeptBack);
    }),
              1);
    int seenByTheWork = -1;
    EXPECT_EQ(thread->callFunction([&] { seenByTheWork = keptBackRuns.load(); }), 1);
    EXPECT_EQ(seenByTheWork, 1) << "made once before the work, however often it was added";
    EXPECT_EQ(thread->callFunction([&] { thread->stopRunningBeforeEachEvent(&RunKeptBack); }), 1);
    const int stopped = keptBackRuns.load();
    Settle();
    EXPECT_EQ(keptBackRuns.load(), stopped) << "run after its registration ended";
}

TEST(GuiThreadRestart, ShutdownAndStartAgainOnTheSameThread) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    LibManager& libs = HostLibs();
    pthread_t first{};
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto component = std::make_unique<guiComponent>(libs);
        ASSERT_TRUE(component->isRunning());
        pGUI = component.get();
        pthread_t ranOn{};
        EXPECT_EQ(component->getThread()->callFunction([&] { ranOn = pthread_self(); }), 1);
        if (round == 0) first = ranOn;
        EXPECT_TRUE(pthread_equal(first, ranOn));
        component->shutdownWait();
        pGUI = nullptr;
        guiThread* thread = component->getThread();
        (void)thread;
        component.reset();
    }
}

TEST(GuiThreadRestart, WithoutADisplayTheComponentDoesNotStart) {
    LibManager& libs = HostLibs();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    {
        guiComponent component(libs);
        EXPECT_FALSE(component.isRunning());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "guiThread::guiThread() - cannot start the toolkit: no display: DISPLAY is not set and no "
                      "QT_QPA_PLATFORM is given\n");
    qputenv("QT_QPA_PLATFORM", "nosuchplatform");
    testing::internal::CaptureStderr();
    {
        guiComponent component(libs);
        EXPECT_FALSE(component.isRunning());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "guiThread::guiThread() - cannot start the toolkit: the Qt platform \"nosuchplatform\" is not installed\n");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    if (!display.isEmpty()) qputenv("DISPLAY", display);
    // And it still starts afterwards.
    guiComponent component(libs);
    EXPECT_TRUE(component.isRunning());
    component.shutdownWait();
}

}  // namespace
