/*
 * Starts the web library once for the test program and gives each test empty agent globals and a
 * new queue. Tests fill the queue, and Drain turns its URLs into plain values and deletes them.
 */
#include "agent_fixture.h"

#include "library/core/work_thread.h"
#include "library/text/strings.h"

namespace {

class LibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        initializeCaseTables();
        HTInitAll(0, 0);
        HTInitThd(HT_THREAD_WORKER);
    }
};

// gtest owns the environment and runs its SetUp before the first test.
[[maybe_unused]] ::testing::Environment *const library_environment =
    ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace

void AgentTest::SetUp() {
    ac.reset();
    ht.clear();
    processedUrls.clear();
    urlQueue = new CAQueue(true);
}

void AgentTest::TearDown() {
    // Deletes URLs the test left queued, before the queue itself goes.
    for (auto &entry : Drain()) (void)entry;
    delete urlQueue;
    urlQueue = nullptr;
    ac.reset();
}

std::vector<std::pair<std::string, int>> AgentTest::Drain() {
    std::vector<std::pair<std::string, int>> urls;
    while (CAURL *url = urlQueue->dequeue()) {
        urls.emplace_back(url->stringitize(), url->getDepth());
        delete url;
    }
    return urls;
}
