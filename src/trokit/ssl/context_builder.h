#pragma once

#include <memory>

#include "context.h"

namespace trokit {

struct EnvironmentSettings;

// Reads the keyring and builds the context: 0, or the SSL status of what
// stands in the way (trokit.h lists them under tro_environment_init).
int BuildContext(const EnvironmentSettings& settings, std::shared_ptr<Context>* built);

// Ex-data slots that lead from an SSL to its socket's session-cache key and
// from an SSL_CTX to its Context.
int PeerKeyIndex();
int ContextIndex();
// Ex-data slot of an SSL that receives the CrlLookup of its partner certificate's issuer.
int CrlOutcomeIndex();

}  // namespace trokit
