// Opening the text files the library reads (key-value files, version files,
// manifests) so that nothing but a regular file is read: a FIFO or a device
// at the path cannot make the open block, and is refused like a directory.
// Links are followed: the appliance's configuration may be reached through
// them.
#pragma once

#include "vlibc/raii.h"

namespace vlibc::internal {

// The file opened for reading, blocking again, or null with errno (EISDIR for
// a directory, EINVAL for a FIFO, socket or device, or the open's own).
UniqueFile OpenRegularForRead(const char *szPath);

}  // namespace vlibc::internal
