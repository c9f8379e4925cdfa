#pragma once
// The agent's global state, fresh for each test: the configuration, the host
// table, the processed set and a queue of its own. The web library is started
// once per test program, and the test thread carries a per-thread record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ca_config.h"
#include "ca_queue.h"
#include "ca_url.h"
#include "process/temp_dir.h"

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Takes every queued URL: its string form and depth.
    std::vector<std::pair<std::string, int>> Drain();

    rez_test::TempDir dir_;
};
