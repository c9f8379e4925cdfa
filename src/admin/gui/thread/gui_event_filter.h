#pragma once
// The application-wide input filter: while a script handler runs, clicks, keys,
// the wheel and mouse moves are dropped; paint, timer, show and custom events always pass.
// Counters, so nested blocks need as many releases as holds.
#include <QObject>

#include <atomic>

class guiEventFilter : public QObject {
public:
    guiEventFilter() = default;
    ~guiEventFilter() override = default;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void activate() { ++blockInput; }
    void deactivate() { decrementAboveZero(blockInput); }
    void activateMM() { ++blockMouseMove; }
    void deactivateMM() { decrementAboveZero(blockMouseMove); }
    void forceDeactivate() {
        blockInput = 0;
        blockMouseMove = 0;
    }
    int inputBlocks() const { return blockInput; }
    int mouseMoveBlocks() const { return blockMouseMove; }

    // True for the event types that a block drops.
    static bool isUserInput(int type);

private:
    static void decrementAboveZero(std::atomic<int>& counter) {
        int value = counter.load();
        while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
        }
    }

    // Written on the GUI thread and by forceDeactivate on the script thread.
    std::atomic<int> blockInput{0};
    std::atomic<int> blockMouseMove{0};
};
