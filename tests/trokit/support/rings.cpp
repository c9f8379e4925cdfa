/*
 * Builds one shared set of test keyrings through Pki, in the order the files depend on each other:
 * CA, certificates, keyrings, then the stash.
 */
#include "rings.h"

#include <sys/stat.h>

#include <memory>

#include "process/whole_file.h"

namespace trokit_test {

const Rings& Rings::Get() {
    // Made at first use and removed with its folder when the program ends.
    static std::unique_ptr<Rings> rings = [] {
        // An exception in here leaves the static unset, so the next call to Get starts over.
        auto made = std::make_unique<Rings>();
        Pki& pki = made->pki;
        pki.MakeCa("ca", "/CN=Ring Test CA/O=Ring/C=US");
        pki.MakeCert("server", {"/CN=localhost/O=Ring/C=US", "ca"});
        // Valid for 1 day from 2020-01-01, so the certificate is long expired while its CA, made
        // at the real time, is current.
        pki.MakeCert("old", {"/CN=old.example/C=US", "ca", 2048, 1, "DNS:old.example", "2020-01-01"});
        pki.MakeCert("small", {"/CN=small.example/C=US", "ca", 1024, 30, "DNS:small.example"});
        pki.MakeKeyring("good.kdb", "server", {"ca"}, kRingPassword);
        pki.MakeKeyring("expired.kdb", "old", {"ca"}, kRingPassword);
        pki.MakeKeyring("weak.kdb", "small", {"ca"}, kRingPassword);
        made->good = pki.Path("good.kdb");
        made->expired = pki.Path("expired.kdb");
        made->weak = pki.Path("weak.kdb");
        made->stash = pki.Path("good.sth");
        rez_test::WriteWholeFile(pki.Path("password"), std::string(kRingPassword) + "\n");
        MustRun({TROKDB, "stash", made->stash}, pki.Path("password"));
        return made;
    }();
    return *rings;
}

}  // namespace trokit_test
