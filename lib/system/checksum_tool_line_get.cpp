#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "internal/checksum/checksum_manifest.h"
#include "internal/file/name_beneath.h"
#include "kavo/system.h"
#include "vlibc/child.h"
#include "vlibc/error.h"
#include "vlibc/proc.h"
#include "vlibc/raii.h"

namespace {

// A name the manifest's name field can hold, the verifier accepts (it stays
// in the directory) and the tool's command line cannot take for an option.
bool UsableName(std::string_view name)
{
    if (name.empty() || name.size() > KAVO_CHECKSUM_PATH_MAX || name.front() == '-') return false;
    if (!vlibc::internal::StaysInDirectory(name)) return false;
    return name.find_first_of(" \t\n\r") == std::string_view::npos;
}

// Runs the tool on szName in the current directory; the last line it prints.
int RunTool(const char *szName, std::string &last)
{
    vlibc::PipeStream tool(vlibc::internal::OpenChecksumTool(szName));
    if (!tool) return ERR_PIPE;
    std::string line;
    char chunk[512];
    while (VLIBCProcFgets(chunk, sizeof(chunk), tool.get()) != nullptr) {
        line += chunk;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            last = std::move(line);
            line.clear();
        }
    }
    if (!line.empty()) last = std::move(line);
    return tool.close() == 0 ? 0 : ERR_PIPE;
}

// Runs the tool inside szDir, then returns to the caller's directory.
int RunToolIn(const char *szDir, const char *szName, std::string &last)
{
    if (szDir == nullptr) return RunTool(szName, last);
    vlibc::UniqueFd home(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!home || ::chdir(szDir) != 0) return ERR_OPEN;
    const int code = RunTool(szName, last);
    if (::fchdir(home.get()) != 0) return ERR_OPEN;
    return code;
}

}  // namespace

int KAVOChecksumToolLineGetEx(const char *szDir, const char *szName, char *szLine, int cbLine, int nFlags)
{
    if (szName == nullptr || szLine == nullptr || cbLine <= 0 || !UsableName(szName) ||
        !vlibc::internal::KnownChecksumFlags(nFlags)) {
        return ERR_BAD_PARAMETER;
    }
    // The verifier refuses an entry whose joined path is longer: such an
    // entry would make a manifest that never verifies.
    if ((szDir != nullptr ? std::strlen(szDir) + 1 : 0) + std::strlen(szName) > KAVO_CHECKSUM_PATH_MAX) {
        return ERR_BAD_PARAMETER;
    }
    // Reached component by component, as the verifier does: a link on the
    // way is never followed, whatever it points at.
    vlibc::internal::NameBeneath beneath;
    if (beneath.resolve(szDir != nullptr ? szDir : ".", szName) != 0) return ERR_STAT;
    const bool blNested = std::strchr(szName, '/') != nullptr;
    const std::string path = blNested || szDir != nullptr ? beneath.path() : std::string(szName);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return ERR_STAT;

    std::string line;
    // The name the tool prints: a nested name is given to it by the path above.
    std::string toolName = szName;
    if (const auto special = vlibc::internal::SpecialFileReference(st)) {
        line = *special + " " + szName;
    } else if (nFlags & KAVO_CHECKSUM_IN_PROCESS) {
        if (const int code = vlibc::internal::ChecksumWordsInProcess(path.c_str(), line)) return code;
        line = line + " " + szName;
    } else if (blNested) {
        toolName = path;
        if (const int code = RunTool(path.c_str(), line)) return code;
    } else if (const int code = RunToolIn(szDir, szName, line)) {
        return code;
    }
    // Only a checksum line for this very name makes an entry the verifier can
    // hold the file to.
    std::string_view words[4];
    const int n = vlibc::internal::SplitFields(line, words, 4);
    if (n != 3 || words[0].size() > KAVO_CHECKSUM_FIELD_MAX ||
        !vlibc::internal::ParseDecimal(words[1], KAVO_CHECKSUM_FIELD_MAX) || words[2] != toolName) {
        return KAVO_ERR_MISMATCH;
    }
    if (blNested) line = std::string(words[0]) + " " + std::string(words[1]) + " " + szName;
    if (line.size() >= static_cast<size_t>(cbLine)) return ERR_BUFFER_TOO_SMALL;
    std::memcpy(szLine, line.c_str(), line.size() + 1);
    return 0;
}

int KAVOChecksumToolLineGet(const char *szDir, const char *szName, char *szLine, int cbLine)
{
    return KAVOChecksumToolLineGetEx(szDir, szName, szLine, cbLine, 0);
}
