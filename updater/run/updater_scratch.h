// Manifests the staging steps put together at fixed names in "/tmp" (the
// database dump script is made the same way, with VLIBCFileFixedCreate).
//
// Any user may put something at such a name first: a symbolic link to a file
// of the system, a FIFO, a directory. Root writes, copies and runs only what
// it made itself, so each of these files is made afresh: whatever is at the
// name is removed, and the file is created exclusively without following a
// link (VLIBCFileFixedCreate). In the sticky "/tmp" no other user can then
// remove or replace it.
#pragma once

#include <string>

// A manifest put together in "/tmp" from the lines of a patch's manifest that
// name the files being copied, as "grep -i NAME MANIFEST >> FILE" does. The
// file is removed when the owner is made and created afresh by the first
// append, so a selection that never ran leaves no file.
class UPDTScratchManifest {
public:
    explicit UPDTScratchManifest(const char *szPath);
    UPDTScratchManifest(const UPDTScratchManifest &) = delete;
    UPDTScratchManifest &operator=(const UPDTScratchManifest &) = delete;

    const char *path() const { return szPath_; }

    // Appends every line of szManifest that contains szName, case ignored:
    // as a basic regular expression, or with blPlain as plain text. The name
    // is one argument of grep and never an option. grep's exit status (0 when
    // a line was found, 1 when none or when the file could not be made).
    int AppendLinesNaming(const char *szName, const char *szManifest, bool blPlain);

    // Publishes the manifest at target: copied beside it ("cp" with the
    // options, to target + ".new"), flushed to the disk, renamed over target
    // and its directory flushed, so that a power cut leaves the old manifest
    // or the new one, never a torn one. The exit status of the copy, or -1
    // (errno set) when the flush or the rename fails; nothing is left beside.
    int Publish(const std::string &target, const char *szCopyOptions) const;

private:
    const char *szPath_;
    bool blCreated_ = false;
};
