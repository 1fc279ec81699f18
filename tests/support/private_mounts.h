// A private mount namespace for tests that need mounts of their own or must
// see fixed absolute paths ("/tmp/...", "/usr/bin/cksum") other than the
// machine's. Everything mounted here vanishes with the test process.
#pragma once

#include <string>
#include <vector>

// Moves the calling process into its own mount namespace, with every mount
// private so nothing propagates back. Idempotent. Throws on failure.
void EnterPrivateMountNamespace();
// Mounts a fresh tmpfs at dir with the given options ("ro", "size=1m", ...).
void MountTmpfs(const std::string &dir, const std::string &options = "");
// Bind-mounts source over target.
void BindMount(const std::string &source, const std::string &target);
// Mounts a fresh tmpfs on "/tmp" (options as for MountTmpfs), hiding the
// machine's, and binds back the working directory and the paths in keep that
// lie below "/tmp", at their own names: a checkout or build tree there stays
// reachable, wherever it was cloned. Throws on failure.
void MountPrivateTmp(const std::string &options = "", const std::vector<std::string> &keep = {});
