/*
 * Hands CAURL pointers from producers to consumers over kLanes linked lists, under one optional
 * mutex. Enqueueing goes round the lanes in turn, while dequeueing starts at the lane that last
 * gave an element and moves on when it is empty, so order is kept within a lane only. length_
 * falls with each element taken; total_ does not.
 */
#include "ca_queue.h"

#include "library/core/globals.h"

CAQueue *urlQueue = nullptr;

namespace {

// Holds the queue's mutex, when it has one, for one operation.
class QueueLock {
public:
    explicit QueueLock(std::optional<std::recursive_mutex> &mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~QueueLock() {
        if (mutex_) mutex_->unlock();
    }

private:
    std::optional<std::recursive_mutex> &mutex_;
};

}  // namespace

CAQueue::CAQueue(bool locking) {
    if (locking) mutex_.emplace();
    for (int lane = 0; lane < kLanes; ++lane) {
        heads_[lane] = HTList_new(lib_gettp());
        tails_[lane] = heads_[lane];
    }
}

CAQueue::~CAQueue() {
    for (HTList *head : heads_) HTList_delete(head, lib_gettp());
}

void CAQueue::enqueue(CAURL *element) {
    QueueLock lock(mutex_);
    HTList *node = HTList_createElement(lib_gettp());
    node->object = element;
    node->next = nullptr;
    tails_[enqueue_lane_]->next = node;
    tails_[enqueue_lane_] = node;
    enqueue_lane_ = (enqueue_lane_ + 1) % kLanes;
    ++length_;
    ++total_;
}

CAURL *CAQueue::dequeue() {
    QueueLock lock(mutex_);
    for (int looked = 0; looked < kLanes; ++looked) {
        const int lane = (dequeue_lane_ + looked) % kLanes;
        HTList *first = heads_[lane]->next;
        if (first == nullptr) continue;
        heads_[lane]->next = first->next;
        // Taking the last node puts the tail back on the head node; otherwise the next enqueue
        // would link behind a discarded node.
        if (tails_[lane] == first) tails_[lane] = heads_[lane];
        auto *element = static_cast<CAURL *>(first->object);
        HTList_discardElement(first, lib_gettp());
        --length_;
        dequeue_lane_ = lane;
        return element;
    }
    dequeue_lane_ = enqueue_lane_ = 0;
    return nullptr;
}

bool CAQueue::empty() {
    QueueLock lock(mutex_);
    return length_ == 0;
}

int CAQueue::getLength() {
    QueueLock lock(mutex_);
    return length_;
}

int CAQueue::getTotalEnqueued() {
    QueueLock lock(mutex_);
    return total_;
}

// Holds the recursive mutex over several calls, so the same thread can still use the other methods
// in between. Each call needs its endSerialize.
void CAQueue::beginSerialize() {
    if (mutex_) mutex_->lock();
}

void CAQueue::endSerialize() {
    if (mutex_) mutex_->unlock();
}
