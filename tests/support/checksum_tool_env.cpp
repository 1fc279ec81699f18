#include "support/checksum_tool_env.h"

#include "support/private_mounts.h"

const char *ChecksumStandInPath() { return PLATFORM_CKSUM_STANDIN; }

void ChecksumToolEnvironment::SetUp()
{
    EnterPrivateMountNamespace();
    MountTmpfs("/tmp", "size=1g");
    BindMount(ChecksumStandInPath(), "/usr/bin/cksum");
}
