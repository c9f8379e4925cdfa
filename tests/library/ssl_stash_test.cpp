// The PKCS#11 token stash: a clear password is rewritten scrambled behind
// the marker, privately, and read back unchanged from then on.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "library/http/ssl_server.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

TEST(TokenStash, ScramblesAClearPasswordOnceAndReadsItBack) {
    rez_test::TempDir dir;
    const std::string path = dir.File("token.sth");
    // Blanks around the password and the line end are not part of it, but the blank inside must
    // survive.
    rez_test::WriteWholeFile(path, "  token pw\t\n");
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(SetSSLPKCS11TokenStash(path.c_str()), 0);
    ASSERT_NE(HTSSL_pkcs11TokenPassword(), nullptr);
    EXPECT_STREQ(HTSSL_pkcs11TokenPassword(), "token pw");
    const std::string stored = rez_test::ReadWholeFile(path);
    // A search backwards from position 0 can match only at the start, so this tests for the marker
    // as a prefix.
    EXPECT_EQ(stored.rfind("{TOKEN_STASH}", 0), 0u) << stored;
    EXPECT_EQ(stored.find("token pw"), std::string::npos) << stored;
    struct stat status = {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The file was made readable for everyone above, so 0600 shows that the rewrite itself narrows
    // the mode.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Replaces the password in memory, so the match after the second load can only come from the
    // file.
    SetSSLPKCS11TokenPassword("other");
    ASSERT_EQ(SetSSLPKCS11TokenStash(path.c_str()), 0);
    EXPECT_STREQ(HTSSL_pkcs11TokenPassword(), "token pw");
    // A stash that already has the marker is left byte for byte as it was; scrambling it again
    // would change the password read back.
    EXPECT_EQ(rez_test::ReadWholeFile(path), stored);

    EXPECT_EQ(SetSSLPKCS11TokenStash(dir.File("missing").c_str()), -1);
    // The marker promises scrambled text. When what follows can't be unscrambled, the load fails
    // and does not take the line as a clear password.
    rez_test::WriteWholeFile(dir.File("broken.sth"), "{TOKEN_STASH}>not scrambled<");
    EXPECT_EQ(SetSSLPKCS11TokenStash(dir.File("broken.sth").c_str()), -1);
}

TEST(TokenStash, DefaultCertificateNamesTheToken) {
    SetSSLPKCS11DefaultCert("card one:server key");
    ASSERT_NE(HTSSL_pkcs11DefaultLabel(), nullptr);
    // The label keeps the whole text, with the token's name before the colon.
    EXPECT_STREQ(HTSSL_pkcs11DefaultLabel(), "card one:server key");
}

}  // namespace
