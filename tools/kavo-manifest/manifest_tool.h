// The manifest tool for people who build patches: writes a directory's
// checksum manifest with the library's entry-line writer and verifies a
// directory against its manifest. The checksums are computed in-process (the
// same CRC-32 the appliance's checksum tool prints), so neither needs the tool.
#pragma once

#include <cstdio>

// Runs the tool with its command line; messages go to out and err. Returns
// the exit status: 0 done/verified (or --help), 1 write, signing or
// verification failure, 2 usage, 3 verify --keys with no key in the directory.
int ManifestToolMain(int argc, char **argv, std::FILE *out, std::FILE *err);
