#pragma once
// Shared set-up of the agent's fuzzers: the web library started once, a
// per-thread record, a queue for found links, and the input cut into blocks
// the way reads from a socket would cut it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ca_config.h"
#include "ca_queue.h"
#include "ca_url.h"
#include "library/core/work_thread.h"
#include "library/text/strings.h"

inline void AgentFuzzInit() {
    static const bool ready = [] {
        initializeCaseTables();
        HTInitAll(0, 0);
        HTInitThd(HT_THREAD_WORKER);
        urlQueue = new CAQueue(true);
        ac.delve_depth = 3;
        return true;
    }();
    (void)ready;
}

// The first byte picks the block size (1 to 256), the rest is the input.
inline std::vector<std::string> AgentFuzzBlocks(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> blocks;
    if (size == 0) return blocks;
    const std::size_t block = 1 + data[0];
    for (std::size_t at = 1; at < size; at += block)
        blocks.emplace_back(reinterpret_cast<const char *>(data) + at, std::min(block, size - at));
    return blocks;
}

// Forgets what a run found, so that memory does not grow across inputs.
inline void AgentFuzzReset() {
    while (CAURL *url = urlQueue->dequeue()) delete url;
    processedUrls.clear();
    ht.clear();
}
