#include "internal/keyvalue/set_key_value.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "internal/file/dir_sync.h"
#include "internal/keyvalue/file_rewrite.h"
#include "internal/keyvalue/key_line.h"
#include "vlibc/error.h"

namespace vlibc::internal {

namespace {

constexpr const char *kDefaultFormat = "%s=%s\n";

// The first line of the key takes the new value under the key text the file
// already uses; later lines of the key go; a missing key is appended.
class SetKeyRewriter : public LineRewriter {
public:
    SetKeyRewriter(const char *key, const char *value, const char *format) : key_(key), value_(value), format_(format)
    {}

    bool line(std::string_view line, std::FILE *out) override
    {
        empty_ = false;
        endsWithNewline_ = line.back() == '\n';
        const std::string_view text = AsCText(line);
        const auto split = MatchKeyLine(text, key_);
        if (!split) return std::fwrite(line.data(), 1, line.size(), out) == line.size();
        if (replaced_) return true;
        replaced_ = true;
        std::string_view keyText = text.substr(0, split->cut);
        // A line without "=" is all key: its line end is not part of the key text.
        if (!keyText.empty() && keyText.back() == '\n') keyText.remove_suffix(1);
        return std::fprintf(out, format_, std::string(keyText).c_str(), value_) >= 0;
    }

    bool finish(std::FILE *out) override
    {
        if (replaced_) return true;
        if (!empty_ && !endsWithNewline_ && std::fputc('\n', out) == EOF) return false;
        return std::fprintf(out, format_, key_, value_) >= 0;
    }

    int changes() const override { return 1; }

private:
    const char *key_;
    const char *value_;
    const char *format_;
    bool replaced_ = false;
    bool empty_ = true;
    bool endsWithNewline_ = true;
};

}  // namespace

int SetKeyValue(const char *szPath, const char *szKey, const char *szValue, const char *szFormat, UniqueFile source,
                int openErrno, RewriteOwner owner)
{
    const char *format = szFormat != nullptr ? szFormat : kDefaultFormat;
    if (!source && openErrno == ENOENT) {
        // A new file is written directly: nobody can have read a previous
        // version. Created exclusively and never through a link, so that a
        // name someone else put there (a link to a file of the system) is
        // not written through.
        UniqueFd fd(open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
        UniqueFile created(fd ? fdopen(fd.get(), "w") : nullptr);
        if (!created) return ERR_OPEN;
        fd.release();
        // A file that could not be written whole is not left behind.
        ScopeGuard removeCreated([szPath] { unlink(szPath); });
        if (std::fprintf(created.get(), format, szKey, szValue) < 0 || std::fflush(created.get()) != 0 ||
            fsync(fileno(created.get())) != 0 || std::fclose(created.release()) != 0) {
            return ERR_WRITE;
        }
        removeCreated.dismiss();
        SyncParentDir(szPath);
        return 0;
    }
    if (!source) return ERR_OPEN;

    SetKeyRewriter rewriter(szKey, szValue, format);
    return RewriteFile(szPath, source.get(), ERR_WRITE, rewriter, owner).error;
}

}  // namespace vlibc::internal
