// Ed25519 key pairs for the signed-patch tests, made by the openssl program
// the way a patch builder makes them.
#pragma once

#include <string>

struct PatchKeyPair {
    std::string privatePem;  // path of "openssl genpkey -algorithm ed25519"'s key
    std::string publicPem;   // path of "openssl pkey -pubout"'s public key
};

// Writes dir/name.key and dir/name.pem (mode 0644); fails the test when openssl does.
PatchKeyPair MakePatchKeyPair(const std::string &dir, const std::string &name);
