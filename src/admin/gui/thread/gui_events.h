#pragma once
// The custom toolkit events that carry work to the GUI thread. Posted events are
// fire and forget; a blocking event carries the waiting caller's done flag, its
// wake-up event and its result, which Finished() fills in after the handler ran.
#include <QEvent>

#include <atomic>
#include <functional>
#include <memory>

#include "runtime/text/sstring.h"
#include "runtime/threads/pevent.h"

class guiHtml;
class guiHtmlBase;

enum guiEventType : int {
    guiEventShutdownType = QEvent::User,  // 1000
    guiEventPageOpenType = QEvent::User + 1,
    guiEventPageCloseType = QEvent::User + 2,
    guiEventLoadFileType = QEvent::User + 3,
    guiEventLoadBackgroundType = QEvent::User + 4,
    guiEventSetTextType = QEvent::User + 5,
    guiEventSetCaptionType = QEvent::User + 6,
    guiEventUpdateLayoutType = QEvent::User + 7,
    guiEventRepaintType = QEvent::User + 8,
    guiEventFunctionType = QEvent::User + 9,
    guiEventTriggerType = QEvent::User + 10,
    guiEventCloseType = QEvent::User + 11,
    guiEventUpdateType = QEvent::User + 12,
    guiEventPostedFunctionType = QEvent::User + 13,
};

class guiEvent : public QEvent {
public:
    explicit guiEvent(int type) : QEvent(static_cast<QEvent::Type>(type)) {}
    ~guiEvent() override = default;
    virtual void Finished() {}
};

// What a blocking call's caller waits on. Shared by the caller and the event, so
// neither outlives what the other still touches.
class ScriptThreadLatch;

struct guiCompletion {
    guiCompletion();
    ~guiCompletion();
    guiCompletion(const guiCompletion&) = delete;
    guiCompletion& operator=(const guiCompletion&) = delete;

    std::atomic<int> done{0};
    std::atomic<int> handled{0};  // 0 when the call was dropped without running
    int result = 0;
    ScriptThreadLatch* wake;  // raised once done is set; NULL without the host's bridge
};

class guiBlockingEvent : public guiEvent {
public:
    explicit guiBlockingEvent(int type) : guiEvent(type) {}
    // An event that never reached its handler (the loop ended) still wakes its caller.
    ~guiBlockingEvent() override;
    // Marks the call done and wakes its caller (see guiThread::sendEvent).
    void Finished() override;

    std::shared_ptr<guiCompletion> completion;
    int result = 0;

private:
    void complete(int handled);
};

// Events aimed at one element (or page root), with a text or a number argument.
class guiElementEvent : public guiBlockingEvent {
public:
    guiElementEvent(int type, guiHtml* target, const sstring& argument = sstring(), int number = 0)
        : guiBlockingEvent(type), element(target), text(argument), value(number) {}
    guiHtml* element;
    sstring text;
    int value;
};

// Work given as a function, run on the GUI thread; it touches no script value.
class guiFunctionEvent : public guiBlockingEvent {
public:
    explicit guiFunctionEvent(std::function<void()> function)
        : guiBlockingEvent(guiEventFunctionType), work(std::move(function)) {}
    std::function<void()> work;
};

// Work given as a function, run on the GUI thread later; nobody waits for it.
class guiPostedFunctionEvent : public guiEvent {
public:
    explicit guiPostedFunctionEvent(std::function<void()> function)
        : guiEvent(guiEventPostedFunctionType), work(std::move(function)) {}
    std::function<void()> work;
};

// Posted events: the shutdown, and those naming an element that may be gone.
class guiPostedEvent : public guiEvent {
public:
    guiPostedEvent(int type, const void* target) : guiEvent(type), element(target) {}
    const void* element;
};
