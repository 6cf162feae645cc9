// The server role: its start-up steps and one run of its listener.
//
// runServer is called from the role loop on the main thread; each run repeats the start-up steps,
// while the store, the route registrations and the background threads of the first run stay and
// are reused. The steps that cannot go on (a missing tool, an uncreatable repository directory, a
// failed key generation) end the process; every other failure is returned.
#pragma once

#include <string>

#include "brisk/error.h"

namespace kestrel::server {

// One run of the server role: start-up, then serving until the listener fails. Never raises.
brisk::Err runServer();

// Completes the configuration and runs the start-up steps in order; raises on failure.
void InitServer();

// Runs each required host tool once; exits with status 2 at the first that fails.
void initTools();
// Creates dists/CHAN/POOL and pool/CHAN/POOL for every channel and pool; exits 1 on failure.
void initPaths();
// Makes the signing key and exports pubkey.asc, once: nothing is done when the keyring exists.
void initGPGKeys();
// Stops every running process of that name (bounded).
void ensureNotRunning(const std::string& name);

}  // namespace kestrel::server
