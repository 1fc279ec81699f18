#include "support/checksum_tool_env.h"

// Every test here runs with a private /tmp and the checksum tool stand-in.
static ::testing::Environment *const gChecksumTool = ::testing::AddGlobalTestEnvironment(new ChecksumToolEnvironment);
