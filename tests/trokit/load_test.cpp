// One environment serving many threads at once, against python3's ssl.
#include <gtest/gtest.h>

#include "loopback.h"
#include "process/child_run.h"
#include "rings.h"

namespace {

TEST(OneEnvironment, ServesTwoHundredPythonHandshakesFortyAtATime) {
    tro_handle env = trokit_test::RingEnvironment(TRO_SESSION_SERVER);
    ASSERT_NE(env, nullptr);
    {
        // The inner block ends the server before the environment it serves from is closed.
        trokit_test::LoopbackServer server(env, trokit_test::EchoServe);
        ASSERT_NE(server.port(), 0);
        rez_test::ChildOptions options;
        // Four minutes for the whole script: 200 handshakes, 40 at a time, make about five rounds.
        options.timeout_ms = 240000;
        auto clients = rez_test::RunChild({PYTHON3_BINARY, TROKIT_TEST_SCRIPTS "/handshakes.py", std::to_string(server.port()),
                                           "200", "40", trokit_test::Rings::Get().Pem("ca")},
                                          options);
        EXPECT_EQ(clients.exit_status, 0) << clients.err;
        // The exact line is compared, so a single failed handshake or a missing one fails the
        // test.
        EXPECT_EQ(clients.out, "ok 200 failed 0\n");
    }
    EXPECT_EQ(tro_environment_close(&env), 0);
}

}  // namespace
