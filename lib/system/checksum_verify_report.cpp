/*
 * Checks a directory against the manifest file KAVO_CHECKSUM_FILE inside it, one bounded line at a
 * time, and stops at the first failure. Verification::run opens the manifest, reads its lines with
 * readLine, gives each entry line to verifyEntry and ends at the first line starting with "#",
 * which verifyTrailer holds against running sums of the entries, so anything after the trailer is
 * never read. verifyEntry parses five fields, samples the named file, and compares reference words
 * produced either by the checksum tool through a temporary file or in this process. The failing
 * code comes back with a reason, the line number and the entry name in the optional
 * KAVO_CHECKSUM_FAILURE.
 */
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "internal/checksum/checksum_manifest.h"
#include "internal/file/regular_file.h"
#include "kavo/system.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/file.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

using vlibc::internal::ParseDecimal;
using vlibc::internal::SplitFields;

constexpr size_t kFieldMax = KAVO_CHECKSUM_FIELD_MAX;

// Running sums of the entries verified so far, held against the trailer.
struct Sums {
    // The trailer must carry these three in this order: size sums the sizes measured on disk,
    // position the manifest's position fields, sample the sampled values.
    uint64_t size = 0, position = 0, sample = 0;
    // Sticky: once any addition wraps, verifyTrailer refuses every trailer, even one equal to the
    // wrapped sums.
    bool overflow = false;
    // __builtin_add_overflow stores the wrapped sum and returns true on overflow, which the |=
    // keeps set for good.
    void add(uint64_t &sum, uint64_t value) { overflow |= __builtin_add_overflow(sum, value, &sum); }
};

// Holds the line buffer, counters and sums of one pass over one manifest, so an object serves a
// single run.
class Verification {
public:
    // pFailure may be null; then fail and noteName record nothing and only the codes tell what
    // went wrong.
    Verification(KAVO_CHECKSUM_FAILURE *pFailure, bool blInProcess) : failure_(pFailure), inProcess_(blInProcess) {}

    int run(const char *szDir);

private:
    // End means end of file with no pending bytes; a final line without a newline still comes back
    // as Line.
    enum class Read { Line, End, TooLong, Error };
    Read readLine(std::FILE *file, std::string_view &line);
    int verifyTrailer(std::string_view line);
    int verifyEntry(const std::string &dir, std::string_view line);
    int writeReference(const char *szPath, const struct stat &st, vlibc::UniqueFd &ref);
    int computeReference(const char *szPath, const struct stat &st, std::string &words);

    // Stores the reason pointer, not a copy, so every caller passes a string literal that outlives
    // the call.
    int fail(int code, const char *szReason)
    {
        if (failure_ != nullptr) failure_->szReason = szReason;
        return code;
    }
    // Copies at most one byte less than szName holds and always zero-terminates, so a name longer
    // than the array is cut, not overrun.
    void noteName(std::string_view name)
    {
        if (failure_ == nullptr) return;
        const size_t n = std::min(name.size(), sizeof(failure_->szName) - 1);
        std::memcpy(failure_->szName, name.data(), n);
        failure_->szName[n] = '\0';
    }

    KAVO_CHECKSUM_FAILURE *failure_;
    const bool inProcess_;  // reference words computed here, no reference file
    // The view readLine returns points into this buffer and is valid only until the next readLine.
    char buf_[KAVO_CHECKSUM_LINE_MAX];
    // Counts complete lines read, the trailer included; run reports lineNo_ + 1 as the line being
    // worked on.
    int lineNo_ = 0;
    // Entries that passed every check; both an end of file and a trailer with zero here are
    // refused.
    int verified_ = 0;
    Sums sums_;
};

// One manifest line without its newline. Lines are bounded: a longer one is
// not split into pieces that would be read as further lines.
Verification::Read Verification::readLine(std::FILE *file, std::string_view &line)
{
    size_t len = 0;
    for (;;) {
        const int c = getc_unlocked(file);
        // ferror tells a read error from the end; on an error a partly read line is dropped, not
        // returned.
        if (c == EOF) {
            if (std::ferror(file)) return Read::Error;
            if (len == 0) return Read::End;
            break;
        }
        if (c == '\n') break;
        // Checked before storing, so a line exactly as long as buf_ followed by a newline is
        // accepted, while one more byte makes it TooLong instead of the rest being read as a new
        // line.
        if (len == sizeof(buf_)) return Read::TooLong;
        buf_[len++] = static_cast<char>(c);
    }
    // Only complete lines are counted, so a TooLong or Error result reports the line number set
    // before reading.
    ++lineNo_;
    line = std::string_view(buf_, len);
    return Read::Line;
}

// The caller passes only lines starting with "#"; any other "#" line is refused as a misplaced
// trailer.
int Verification::verifyTrailer(std::string_view line)
{
    line.remove_prefix(1);  // "#"
    while (!line.empty() && vlibc::internal::IsFieldSeparator(line.front())) line.remove_prefix(1);
    const std::string_view keyword(KAVO_CHECKSUM_TRAILER_KEYWORD);
    if (!line.starts_with(keyword)) return fail(KAVO_ERR_MISMATCH, "a line beginning with \"#\" is not the trailer");
    line.remove_prefix(keyword.size());
    std::string_view fields[3];
    // The keyword must be followed by a separator, so the keyword glued to further text is not
    // taken for the trailer.
    if (line.empty() || !vlibc::internal::IsFieldSeparator(line.front()) || SplitFields(line, fields, 3) != 3) {
        return fail(KAVO_ERR_MISMATCH, "the trailer lacks one of its three sums");
    }
    const uint64_t *rgSums[] = {&sums_.size, &sums_.position, &sums_.sample};
    for (int i = 0; i < 3; ++i) {
        // Twenty digits is the longest decimal a uint64_t can take.
        const auto value = ParseDecimal(fields[i], 20);
        if (!value) return fail(KAVO_ERR_MISMATCH, "a trailer sum is not a decimal number");
        if (sums_.overflow || *value != *rgSums[i]) {
            return fail(KAVO_ERR_MISMATCH, "the trailer's sums differ from the entries");
        }
    }
    // Checked after the sums: with no entries every sum is still 0, so a trailer of three zeros
    // would otherwise pass.
    if (verified_ == 0) return fail(KAVO_ERR_MISMATCH, "the manifest has a trailer but no entry");
    return 0;
}

// Writes the reference line(s) for one file to a fresh "/tmp/cksum.tmp".
int Verification::writeReference(const char *szPath, const struct stat &st, vlibc::UniqueFd &ref)
{
    // Made anew, never through a link someone left at the fixed path.
    ref.reset(VLIBCFileFixedCreate(KAVO_CHECKSUM_TMP_PATH, O_RDWR, 0600));
    if (!ref) return fail(ERR_PIPE, "the reference file cannot be created");

    // A file SpecialFileReference describes from its stat gets that fixed text as its reference,
    // and the tool is not run on it.
    if (const auto special = vlibc::internal::SpecialFileReference(st)) {
        const std::string text = *special + "\n";
        if (VLIBCProcWrite(ref.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            return fail(ERR_PIPE, "the reference file cannot be written");
        }
        return 0;
    }
    // Otherwise the tool's whole output is copied into the reference file; verifyEntry uses only
    // its first line.
    vlibc::PipeStream tool(vlibc::internal::OpenChecksumTool(szPath));
    if (!tool) return fail(ERR_PIPE, "the checksum tool cannot be started");
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), tool.get())) > 0) {
        if (VLIBCProcWrite(ref.get(), chunk, n) != static_cast<ssize_t>(n)) {
            return fail(ERR_WRITE, "the checksum tool's output cannot be copied");
        }
    }
    // A nonzero result from closing the pipe makes the entry fail even when output was copied.
    if (tool.close() != 0) return fail(ERR_PIPE, "the checksum tool failed");
    return 0;
}

// The reference words for one file computed in this process.
int Verification::computeReference(const char *szPath, const struct stat &st, std::string &words)
{
    // Special files are handled as in writeReference, so both modes compare the same words for
    // them.
    if (const auto special = vlibc::internal::SpecialFileReference(st)) {
        words = *special;
        return 0;
    }
    // ERR_OPEN gets its own reason; every other nonzero code is reported as a read failure with
    // its code kept.
    switch (const int code = vlibc::internal::ChecksumWordsInProcess(szPath, words)) {
    case 0:
        return 0;
    case ERR_OPEN:
        return fail(code, "the file cannot be opened");
    default:
        return fail(code, "the file cannot be read");
    }
}

// Checks one entry: the fields are checksum, size, name, position and sample. The order of checks
// decides which reason is reported: fields, name, existence, reference, sample, size, sample
// value, then the tool's words.
int Verification::verifyEntry(const std::string &dir, std::string_view line)
{
    std::string_view f[5];
    if (SplitFields(line, f, 5) < 5) return fail(KAVO_ERR_MISMATCH, "the entry line has fewer than five fields");
    // Noted before the fields are checked, so even a malformed entry reports its name.
    noteName(f[2]);
    const auto size = ParseDecimal(f[1], kFieldMax);
    const auto position = ParseDecimal(f[3], kFieldMax);
    const auto sample = ParseDecimal(f[4], kFieldMax);
    if (f[0].size() > kFieldMax || !size || !position || !sample || f[2].size() > KAVO_CHECKSUM_PATH_MAX) {
        return fail(KAVO_ERR_MISMATCH, "a field of the entry line is malformed or too long");
    }
    // The manifest speaks for its own directory only: a name that leads out
    // of it ("../x", "/dev/null") is refused, not checked.
    if (!vlibc::internal::StaysInDirectory(f[2])) {
        return fail(KAVO_ERR_MISMATCH, "the name leads out of the directory");
    }
    // Same bound as KAVOChecksumToolLineGetEx applies to the directory, a slash and the name, so a
    // line it writes is never refused here for length.
    const std::string path = dir + "/" + std::string(f[2]);
    if (path.size() > KAVO_CHECKSUM_PATH_MAX) return fail(KAVO_ERR_MISMATCH, "the file's path is too long");

    struct stat st;
    // lstat examines a link itself, not its target, and its stat decides whether the entry counts
    // as a special file.
    if (::lstat(path.c_str(), &st) != 0) return fail(ERR_STAT, "the file does not exist");
    vlibc::UniqueFd ref;
    std::string computed;
    // The reference is taken before sampling, so an unreadable file or a failing tool ends the
    // check first.
    if (const int code = inProcess_ ? computeReference(path.c_str(), st, computed)
                                    : writeReference(path.c_str(), st, ref)) {
        return code;
    }

    // The position goes into its sum before sampling; a failure after it ends the run, so a partly
    // counted entry never meets the trailer.
    sums_.add(sums_.position, *position);
    long lPosition = static_cast<long>(*position), lSample = 0, lSize = 0;
    switch (const int code = KAVOChecksumFileSample(path.c_str(), &lPosition, &lSample, &lSize)) {
    case 0:
        break;
    case KAVO_ERR_POSITION:
        return fail(code, "the file grew by more than its sample offset");
    case ERR_OPEN:
        return fail(code, "the file cannot be opened");
    case ERR_READ:
        return fail(code, "fewer sample bytes than expected could be read");
    case KAVO_ERR_SEEK:
        return fail(code, "the sample offset cannot be reached");
    default:
        return fail(code, "the file cannot be sampled");
    }
    // The size first: a file that grew or shrank is sampled elsewhere, and
    // its sample says nothing of the bytes that were there.
    if (static_cast<uint64_t>(lSize) != *size) return fail(KAVO_ERR_MISMATCH, "the file's size differs");
    if (static_cast<uint64_t>(lSample) != *sample) return fail(KAVO_ERR_MISMATCH, "the sampled bytes differ");
    sums_.add(sums_.sample, static_cast<uint64_t>(lSample));

    char text[KAVO_CHECKSUM_LINE_MAX + 1];
    std::string_view first(computed);
    if (!inProcess_) {
        // pread from offset 0 because the writes left the descriptor's offset at the end of the
        // file; one byte of text stays spare.
        const ssize_t n = ::pread(ref.get(), text, sizeof(text) - 1, 0);
        if (n < 0) return fail(ERR_OPEN, "the reference file cannot be read");
        first = std::string_view(text, static_cast<size_t>(n));
        // Without a newline find returns npos and substr keeps the whole text read.
        first = first.substr(0, first.find('\n'));
    }
    std::string_view words[2];
    // Only the first two words, checksum and size, are used; each is held to the same length limit
    // as the manifest fields.
    if (SplitFields(first, words, 2) < 2 || words[0].size() > kFieldMax || words[1].size() > kFieldMax) {
        return fail(KAVO_ERR_MISMATCH, "the checksum tool printed no checksum line");
    }
    if (words[0] != f[0]) return fail(KAVO_ERR_MISMATCH, "the checksum differs");
    // Compared as text, so a tool size of "42" does not match a manifest field written "042", even
    // though both parse to 42.
    if (words[1] != f[1]) return fail(KAVO_ERR_MISMATCH, "the size the checksum tool reports differs");
    sums_.add(sums_.size, static_cast<uint64_t>(lSize));
    return 0;
}

int Verification::run(const char *szDir)
{
    // An empty string is refused too, since it would make the manifest path absolute.
    if (szDir == nullptr || szDir[0] == '\0') return fail(KAVO_ERR_NO_DIR, "no directory given");
    const std::string dir(szDir);
    const std::string manifest = dir + "/" + KAVO_CHECKSUM_FILE;
    if (manifest.size() > KAVO_CHECKSUM_PATH_MAX) return fail(ERR_OPEN, "the manifest's path is too long");
    // A FIFO or device named like the manifest is refused, without waiting for a writer.
    vlibc::UniqueFile file = vlibc::internal::OpenRegularForRead(manifest.c_str());
    if (!file) return fail(ERR_OPEN, "the manifest cannot be opened");
    // Lets readLine's getc_unlocked run without per-call stream locking; the stream is local to
    // this call.
    __fsetlocking(file.get(), FSETLOCKING_BYCALLER);

    for (;;) {
        // Set before each read so any failure on this line reports its number, and cleared so a
        // stale name from the last entry is not shown.
        if (failure_ != nullptr) {
            failure_->nLine = lineNo_ + 1;
            failure_->szName[0] = '\0';
        }
        std::string_view line;
        switch (readLine(file.get(), line)) {
        case Read::End:
            // A failure at the end of the file, such as no entry, belongs to no line.
            if (failure_ != nullptr) failure_->nLine = 0;
            if (verified_ == 0) return fail(KAVO_ERR_MISMATCH, "the manifest has no entry");
            return 0;
        case Read::Error:
            return fail(ERR_READ, "the manifest cannot be read to its end");
        case Read::TooLong:
            return fail(KAVO_ERR_MISMATCH, "the line is too long");
        case Read::Line:
            break;
        }
        if (line.empty()) return fail(KAVO_ERR_MISMATCH, "the line is empty");
        // getc passes zero bytes through, and the name fields are later used as C strings.
        if (line.find('\0') != std::string_view::npos) return fail(KAVO_ERR_MISMATCH, "the line holds a zero byte");
        // The trailer's result is final: lines after it are never read.
        if (line.front() == '#') return verifyTrailer(line);
        if (const int code = verifyEntry(dir, line)) return code;
        ++verified_;
    }
}

}  // namespace

int KAVOChecksumVerifyReportEx(const char *szDir, KAVO_CHECKSUM_FAILURE *pFailure, int nFlags)
{
    if (pFailure != nullptr) *pFailure = KAVO_CHECKSUM_FAILURE{0, "", nullptr};
    if (!vlibc::internal::KnownChecksumFlags(nFlags)) {
        if (pFailure != nullptr) pFailure->szReason = "unknown flags";
        return ERR_BAD_PARAMETER;
    }
    // KAVO_CHECKSUM_IN_PROCESS selects computed reference words instead of running the tool into
    // the temporary file.
    return Verification(pFailure, (nFlags & KAVO_CHECKSUM_IN_PROCESS) != 0).run(szDir);
}

int KAVOChecksumVerifyReport(const char *szDir, KAVO_CHECKSUM_FAILURE *pFailure)
{
    return KAVOChecksumVerifyReportEx(szDir, pFailure, 0);
}
