// The rewrite shared by the key-value writers: the file is copied line by line
// into a unique temporary file beside it, changed on the way, and put in its
// place by one rename, with the owner, group and mode of the file it replaces
// or, for a file at a fixed name in a shared directory, as the writer's own.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string_view>

namespace vlibc::internal {

class LineRewriter {
public:
    virtual ~LineRewriter() = default;
    // Writes the line, changed, unchanged or not at all; false when a write failed.
    virtual bool line(std::string_view line, std::FILE *out) = 0;
    // Called once the whole input was copied; may append. False when a write failed.
    virtual bool finish(std::FILE *out)
    {
        (void)out;
        return true;
    }
    // Changes made; none leaves the file as it is.
    virtual int changes() const = 0;
};

struct RewriteResult {
    int changes;  // changes made when the file was replaced
    int error;    // 0, or the code the writer records (ERR_NOT_FOUND when nothing changed)
};

// Whose the replacement is.
enum class RewriteOwner {
    Kept,  // the owner, group and mode of the file replaced
    // A file in a shared directory ("/tmp"): the writer's own. A file that
    // was the writer's keeps its group and mode; another user's file is
    // replaced by one of the writer's with mode 0644 (readable by all as
    // before, writable by the writer alone), so that whoever made the old
    // file can change neither it nor its mode afterwards.
    Writers,
};

// Mode of the writer's own replacement of another user's file.
inline constexpr mode_t kRewriteForeignMode = 0644;

// Rewrites the file at szPath whose content is read from source (open for
// reading). readErrorCode is the writer's code for a source that cannot be
// read to its end. A failure leaves the file as it was and no temporary file.
RewriteResult RewriteFile(const char *szPath, std::FILE *source, int readErrorCode, LineRewriter &rewriter,
                          RewriteOwner owner = RewriteOwner::Kept);

}  // namespace vlibc::internal
