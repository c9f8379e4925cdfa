#pragma once
// The application-wide input filter: while a script handler runs, clicks, the
// wheel and mouse moves are dropped and keys are held back, to be delivered in
// order once the handler has returned (a field whose handler runs on every key
// would lose what is typed meanwhile); paint, timer, show and custom events
// always pass.
// Counters, so nested blocks need as many releases as holds.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <memory>

class guiEventFilter : public QObject {
public:
    guiEventFilter() = default;
    ~guiEventFilter() override = default;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void activate() {
        ++blockInput;
        ++handlersRunning_;
    }
    void deactivate() {
        decrementAboveZero(blockInput);
        decrementAboveZero(handlersRunning_);
        if (handlersRunning_ == 0) replaySoon();
    }
    void activateMM() { ++blockMouseMove; }
    void deactivateMM() { decrementAboveZero(blockMouseMove); }
    // Clicks pass again at once; held keys still wait for the handlers that
    // run, since a key delivered inside a field's own key handling (which
    // waits for its onchange handler) would enter that field a second time.
    void forceDeactivate() {
        blockInput = 0;
        blockMouseMove = 0;
    }
    // Around a wait of the GUI thread that pumps events meanwhile (a script
    // call made from inside a field's key handling): held keys are not
    // delivered inside it, where they would enter that field again in the
    // middle of its own key; its end delivers them. GUI thread only.
    void beginPumping() { ++pumping_; }
    void endPumping() {
        if (--pumping_ == 0) replaySoon();
    }
    int inputBlocks() const { return blockInput; }
    int mouseMoveBlocks() const { return blockMouseMove; }
    int heldKeys() const { return heldCount_; }

    // True for the event types that a block drops.
    static bool isUserInput(int type);

protected:
    // The delivery of the held keys, posted when the last block ends.
    bool event(QEvent* event) override;

private:
    struct HeldKey {
        QPointer<QObject> receiver;
        std::unique_ptr<QEvent> event;
    };

    static void decrementAboveZero(std::atomic<int>& counter) {
        int value = counter.load();
        while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
        }
    }
    void hold(QObject* receiver, const QEvent* event);
    // Posts the delivery (from any thread) when keys wait for it.
    void replaySoon();
    void replay();

    // Written on the GUI thread and by forceDeactivate on the script thread.
    std::atomic<int> blockInput{0};
    std::atomic<int> blockMouseMove{0};
    // The blocks taken and not yet given back, which forceDeactivate leaves.
    std::atomic<int> handlersRunning_{0};
    // The held keys, in the order they came: GUI thread only.
    std::deque<HeldKey> held_;
    std::atomic<int> heldCount_{0};
    // The held key being delivered, which passes the filter on its way.
    const QEvent* replaying_ = nullptr;
    int pumping_ = 0;
};
