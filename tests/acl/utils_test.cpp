/*
 * Checks the utility functions one group at a time: path and argument text, files, sockets and
 * mutexes, shared libraries, and node lists. The cases mostly pin down edges, such as a missing
 * separator, a null mutex or an exhausted free list, and the value each one gives back.
 */
#include "acl/pac_utils.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

using namespace acl;

TEST(PacUtils, PathHelpers) {
    EXPECT_EQ(pac_change_extension("/x/pac_keyring.kdb", '.', "pwd"), "/x/pac_keyring.pwd");
    // Without the separator there is nothing to replace, and the result is empty instead of the
    // unchanged input.
    EXPECT_FALSE(pac_change_extension("noextension", '.', "pwd").has_value());
    EXPECT_EQ(pac_strip_to_basename("/opt/kov/acld", '/'), "acld");
    EXPECT_FALSE(pac_strip_to_basename("acld", '/').has_value());
    EXPECT_EQ(pac_normalize_path("c:\\Kov\\bin"), "C:/KOV/BIN");
    // Case is ignored, but the name has to stand alone: the start of the text, a separator or a
    // space may border it. A preceding "my_" or a trailing "x" therefore prevents a match.
    EXPECT_TRUE(pac_path_is_found('/', "/opt/Server_Root/pac", "server_root"));
    EXPECT_TRUE(pac_path_is_found('/', "server_root pac", "SERVER_ROOT"));
    EXPECT_FALSE(pac_path_is_found('/', "/opt/my_server_root/pac", "server_root"));
    EXPECT_FALSE(pac_path_is_found('/', "/opt/server_rootx", "server_root"));
}

TEST(PacUtils, ArgumentSplitting) {
    EXPECT_EQ(pac_convert_to_arg("  -h /home\t-C  /etc\n", 10), (std::vector<std::string>{"-h", "/home", "-C", "/etc"}));
    // The second argument caps the number of pieces; "c" and "d" are dropped, not joined to the
    // last piece.
    EXPECT_EQ(pac_convert_to_arg("a b c d", 2), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(pac_convert_to_arg(" \t\n", 5).empty());
}

TEST(PacUtils, FilesSocketsAndMutexes) {
    acl_test::LogCapture logs(2);
    rez_test::TempDir dir;
    rez_test::WriteWholeFile(dir.File("here"), "x");
    EXPECT_TRUE(pac_file_exists(dir.File("here"), true));
    EXPECT_FALSE(pac_file_exists(dir.File("gone"), false));
    EXPECT_NE(logs.stream("PacLog").find("Checking filesystem for file: "), std::string::npos);
    // A duplicate gives the test a descriptor it may close without losing standard input.
    int fd = ::dup(0);
    pac_tcp_close(fd);
    // The caller's variable is reset to -1, which is what makes the second close harmless.
    EXPECT_EQ(fd, -1);
    pac_tcp_close(fd);  // a closed socket stays closed
    pac_init_all_mutex();
    EXPECT_EQ(pac_mutex_lock(pac_connect_mutex()), 0);
    EXPECT_EQ(pac_mutex_unlock(pac_connect_mutex()), 0);
    EXPECT_EQ(pac_mutex_lock(nullptr), 55);
    pac_debug_sleep(0);  // PAC_DEBUG_SLEEP unset: no sleep
}

TEST(PacUtils, SharedLibraries) {
    auto library = pac_laod_lib("libc.so.6", 0);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(pac_get_sym_address(*library, "strlen"), nullptr);
    EXPECT_EQ(pac_get_sym_address(*library, "no_such_symbol_here"), nullptr);
    // The handle is given away here, so library must not be used afterwards.
    pac_unload_lib(std::move(library));
    EXPECT_EQ(pac_laod_lib("/nonexistent/lib.so", 0), nullptr);
}

TEST(PacUtils, NodeListsUseTheFreeListThenLoneNodes) {
    PacNode* array = nullptr;
    ASSERT_EQ(pac_init_nodes(&array, 3, true), 0);
    // The first array element serves as the head of the free list, so the usable nodes carry slots
    // 1 to 3.
    PacNode* free_list = &array[0];
    PacNode head;
    int values[5] = {0, 1, 2, 3, 4};
    std::vector<PacNode*> taken;
    // Five nodes are taken from a list of three: the first three come from the array, and the last
    // two are made singly and marked kLoneNode.
    for (int& value : values) {
        PacNode* node = pac_new_node(free_list, &value);
        ASSERT_NE(node, nullptr);
        taken.push_back(node);
        pac_insert_next(&head, node);
    }
    EXPECT_EQ(taken[0]->slot, 1);
    EXPECT_EQ(taken[2]->slot, 3);
    EXPECT_EQ(taken[3]->slot, kLoneNode);
    EXPECT_EQ(*static_cast<int*>(head.next->data), 4);  // inserted at the head
    // Static, so that the lambda can count without capturing anything.
    static int deleted = 0;
    pac_recycle_list(free_list, &head, [](void*) { ++deleted; });
    EXPECT_EQ(deleted, 5);
    EXPECT_EQ(head.next, nullptr);
    int free_count = 0;
    for (PacNode* node = free_list->next; node != nullptr; node = node->next) ++free_count;
    EXPECT_EQ(free_count, 3);  // array nodes came back, lone nodes were freed
    // free_list points into the array and is invalid from here on.
    pac_delete_nodes(array);
}
