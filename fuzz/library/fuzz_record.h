#pragma once
// The fuzzers' per-thread record: the library started once, and a fresh
// REQUEST context for every input so that pools and header stacks start clean.

#include "library/core/work_thread.h"

namespace fuzz {

inline HTThdGlobals *NextRequestRecord() {
    static HTThdGlobals *record = [] {
        HTInitAll(0, 0);
        return HTInitThd(HT_THREAD_WORKER);
    }();
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    return record;
}

}  // namespace fuzz
