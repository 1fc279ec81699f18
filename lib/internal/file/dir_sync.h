// Making a new name durable: after a file is published by a rename (or
// created), the directory that holds the name is synchronised too, so that a
// power cut cannot bring back the old name or lose the new one.
#pragma once

namespace vlibc::internal {

// Synchronises the directory that holds szPath. Best effort: the file is in
// place whatever happens here; false when the directory could not be synced.
bool SyncParentDir(const char *szPath);

}  // namespace vlibc::internal
