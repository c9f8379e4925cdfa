// The "kovapprouter" bundle as genrb built it from the tree, read where the
// plug-in reads it (a private mount namespace over /opt).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "approuter.h"
#include "catalogs/private_catalog_root.h"

namespace {

TEST(ApprouterBundle, HoldsTheBuiltInTexts) {
    const std::string root = rez_test::EnterPrivateCatalogRoot();
    EXPECT_EQ(nlsFreeRes(), 2);
    std::filesystem::create_directories(root + "/kovapprouter");
    std::filesystem::copy_file(APPROUTER_BUNDLE, root + "/kovapprouter/root.res");
    ASSERT_EQ(nlsLoadRes(), 0);
    for (int id = 1; id <= AR_MESSAGE_COUNT; ++id) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(nlsGetMsg(1, id, "missing"), approuterMessages[id]);
    }
    EXPECT_STREQ(nlsGetMsg(1, 13, "missing"), "missing");
    EXPECT_EQ(nlsFreeRes(), 0);
}

}  // namespace
