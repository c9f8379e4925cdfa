#pragma once
// Message catalogues for tests, at the fixed place the programs read them
// from ("/opt/kov/quendil/lr/msg"), without touching the machine's /opt: the
// calling process moves into a private mount namespace with an empty tmpfs
// over /opt. Bundles are compiled from ICU's text form by the real genrb.
// Call at the start of a test process, before any thread is started.

#include <string>

namespace rez_test {

// Enters the namespace and makes the catalogue directory; the directory's
// path, or throws std::runtime_error (the test should then fail).
std::string EnterPrivateCatalogRoot();

// Compiles one bundle of catalogue `name` for `locale` from the body of an
// ICU text bundle (what goes between the locale's braces), with genrb, into
// "<root>/<name>/<locale>.res". Throws std::runtime_error when genrb fails.
void WriteCatalogBundle(const std::string &root, const std::string &name, const std::string &locale,
                        const std::string &body);

}  // namespace rez_test
