#pragma once
// CAQueue: the work queue, spread over 20 lanes; takes empty one lane before
// moving to the next.

#include <mutex>
#include <optional>

#include "library/lists/list.h"

class CAURL;

class CAQueue {
public:
    static constexpr int kLanes = 20;
    explicit CAQueue(bool locking);
    ~CAQueue();
    CAQueue(const CAQueue &) = delete;
    CAQueue &operator=(const CAQueue &) = delete;

    void enqueue(CAURL *element);
    CAURL *dequeue();
    bool empty();
    int getLength();
    int getTotalEnqueued();
    void beginSerialize();
    void endSerialize();

private:
    HTList *heads_[kLanes];
    HTList *tails_[kLanes];
    std::optional<std::recursive_mutex> mutex_;
    int length_ = 0;
    int total_ = 0;
    int dequeue_lane_ = 0;
    int enqueue_lane_ = 0;
};

extern CAQueue *urlQueue;
