// main of test programs that run in a private network (see private_network.h).
#include <gtest/gtest.h>

#include "netns/private_network.h"

int main(int argc, char** argv) {
    (void)rez_test::EnterPrivateNetwork(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
