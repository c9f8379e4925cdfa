/*
 * Checks that a second start without a shutdown succeeds and that a shutdown leaves the library
 * startable.
 */
#include "admin/platform/host/libderu_init.h"

#include <gtest/gtest.h>

namespace {

TEST(HostLibDeruInit, StartsOnceAndAgainAfterShutDown) {
    EXPECT_TRUE(LibDERU_Init());
    EXPECT_TRUE(LibDERU_Init());  // already started: true at once
    LibDERU_ShutDown();
    EXPECT_TRUE(LibDERU_Init());
    LibDERU_ShutDown();
}

}  // namespace
