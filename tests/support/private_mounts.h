// A private mount namespace for tests that need mounts of their own or must
// see fixed absolute paths ("/tmp/...", "/usr/bin/cksum") other than the
// machine's. Everything mounted here vanishes with the test process.
#pragma once

#include <string>

// Moves the calling process into its own mount namespace, with every mount
// private so nothing propagates back. Idempotent. Throws on failure.
void EnterPrivateMountNamespace();
// Mounts a fresh tmpfs at dir with the given options ("ro", "size=1m", ...).
void MountTmpfs(const std::string &dir, const std::string &options = "");
// Bind-mounts source over target.
void BindMount(const std::string &source, const std::string &target);
