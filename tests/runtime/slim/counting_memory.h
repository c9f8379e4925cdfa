#pragma once
// A memory service for the slim string tests: serves the C heap and remembers
// every block it handed out and every block it was told to tare.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "rez/plugin_memory.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

namespace slim_test {

class CountingMemory : public PluginMemory {
public:
    ~CountingMemory() override = default;
    const char* GetGuid() override { return PLUGIN_MEMORY_GUID; }
    const sstring& GetDesc() override {
        static const sstring description("counting memory service");
        return description;
    }
    int GetVersion() override { return 1; }

    void* malloc(unsigned long size) override {
        if (refuse) return nullptr;
        void* block = std::malloc(size);
        ++mallocs;
        live.insert(block);
        return block;
    }
    void free(void* block) override {
        if (block == nullptr) return;
        ++frees;
        EXPECT_EQ(live.erase(block), 1u) << "a block this service never gave out";
        tared.erase(block);  // its address may come back for an untared block
        std::free(block);
    }
    void* realloc(void* block, unsigned long size) override { return std::realloc(block, size); }
    void* calloc(unsigned long count, unsigned long size) override { return std::calloc(count, size); }
    void tare(void* block) override {
        ++tares;
        EXPECT_NE(block, nullptr) << "a string told of a buffer it does not hold";
        EXPECT_EQ(live.count(block), 1u) << "a tared block this service never gave out";
        tared.insert(block);
    }
    bool toString(void*, unsigned long, sstring&) override { return false; }

    int mallocs = 0;
    int frees = 0;
    int tares = 0;
    bool refuse = false;
    std::set<void*> live;
    std::set<void*> tared;  // live blocks the service was told to tare
};

}  // namespace slim_test
