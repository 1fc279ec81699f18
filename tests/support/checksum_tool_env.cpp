#include "support/checksum_tool_env.h"

#include "support/private_mounts.h"

const char *ChecksumStandInPath() { return PLATFORM_CKSUM_STANDIN; }

void ChecksumToolEnvironment::SetUp()
{
    EnterPrivateMountNamespace();
    // The stand-in is in the build tree, which may lie below /tmp.
    MountPrivateTmp("size=1g", {ChecksumStandInPath()});
    BindMount(ChecksumStandInPath(), "/usr/bin/cksum");
}
