#pragma once
// Keyrings for the SSL tests, made once per test program with the openssl
// tool and trokdb, and small helpers around environment handles.

#include <functional>
#include <string>

#include "pki.h"
#include "process/temp_dir.h"
#include "trokit.h"

namespace trokit_test {

inline constexpr char kRingPassword[] = "ringpw";

struct Rings {
    rez_test::TempDir dir;
    Pki pki{dir.path()};
    std::string good;     // "server" (CN=localhost, 2048 bits) issued by "ca", with "ca" trusted
    std::string expired;  // its own certificate expired in 2020
    std::string weak;     // its own key has 1024 bits
    std::string stash;    // kRingPassword, written by trokdb
    std::string Pem(const std::string& name) const { return pki.Path(name + ".pem"); }
    std::string Key(const std::string& name) const { return pki.Path(name + ".key"); }

    static const Rings& Get();
};

// Opens an environment, lets configure set its attributes, and initialises
// it: the init status in *status (or the first failing set's), the handle
// (null when opening failed).
tro_handle MakeEnvironment(const std::function<int(tro_handle)>& configure, int* status);
// An initialised environment on the good keyring in a role (0: none set).
tro_handle RingEnvironment(int role);

}  // namespace trokit_test
