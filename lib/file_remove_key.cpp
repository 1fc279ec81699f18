#include <cerrno>
#include <cstdio>

#include "internal/file/regular_file.h"
#include "internal/keyvalue/file_rewrite.h"
#include "internal/keyvalue/key_line.h"
#include "vlibc/error.h"
#include "vlibc/keyvalue.h"
#include "vlibc/raii.h"

namespace {

class RemoveKeyRewriter : public vlibc::internal::LineRewriter {
public:
    explicit RemoveKeyRewriter(const char *key) : key_(key) {}

    bool line(std::string_view line, std::FILE *out) override
    {
        if (vlibc::internal::MatchKeyLine(vlibc::internal::AsCText(line), key_)) {
            ++removed_;
            return true;
        }
        return std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }

    int changes() const override { return removed_; }

private:
    const char *key_;
    int removed_ = 0;
};

}  // namespace

int VLIBCFileRemoveKey(const char *szPath, const char *szKey)
{
    if (szPath == nullptr || szKey == nullptr) {
        VLIBC_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // A file that cannot be opened fails without touching the error state;
    // one that opens but is no regular file (a directory, a FIFO) is refused
    // as the rewrite refuses it.
    vlibc::UniqueFile source = vlibc::internal::OpenRegularForRead(szPath);
    if (!source) {
        if (errno == EISDIR || errno == EINVAL) VLIBC_ERR_SET(ERR_OPEN);
        return -1;
    }

    RemoveKeyRewriter rewriter(szKey);
    const auto result = vlibc::internal::RewriteFile(szPath, source.get(), ERR_WRITE, rewriter);
    if (result.error != 0) {
        VLIBC_ERR_SET(result.error);
        return result.error == ERR_NOT_FOUND ? 0 : -1;
    }
    return result.changes;
}
