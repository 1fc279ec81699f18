/*
 * Opens, creates, empties and removes root's directories, checking owner and mode on the opened
 * descriptor so that later work goes through that descriptor or is compared with it.
 */
#include "common/updater_own_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vlibc/error.h"
#include "vlibc/file.h"

vlibc::UniqueFd UPDTOpenOwnDir(const std::string &path)
{
    // O_NOFOLLOW refuses a link at the last component, and the checks read the opened descriptor,
    // so the directory judged is the one returned.
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd && fstat(fd.get(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return fd;
    VLIBC_LOG_ERR("%s is not root's own directory [%m]", path.c_str());
    return {};
}

vlibc::UniqueFd UPDTMakeOwnDir(const std::string &path, mode_t mode)
{
    if (VLIBCFileFixedDir(path.c_str(), mode) != 0) {
        VLIBC_LOG_ERR("fail to create %s [%m]", path.c_str());
        return {};
    }
    vlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd && fstat(fd.get(), &st) == 0 && st.st_uid == 0 && fchmod(fd.get(), mode) == 0) return fd;
    VLIBC_LOG_ERR("%s is not root's own directory [%m]", path.c_str());
    return {};
}

int UPDTEmptyOwnDir(int fd)
{
    int result = 0;
    // fdopendir takes ownership of its descriptor and closedir closes it, so the listing works on
    // a duplicate and the caller's fd stays open; release runs only after fdopendir succeeded.
    vlibc::UniqueFd listing(dup(fd));
    DIR *pDir = listing ? fdopendir(listing.get()) : nullptr;
    if (pDir == nullptr) return -1;
    listing.release();
    while (const dirent *pEntry = readdir(pDir)) {
        if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
        // Flag 0 removes files only: a subdirectory stays and sets -1; an entry already gone does
        // not.
        if (unlinkat(fd, pEntry->d_name, 0) != 0 && errno != ENOENT) result = -1;
    }
    closedir(pDir);
    return result;
}

int UPDTRemoveOwnDir(int fd, const std::string &path)
{
    const int result = UPDTEmptyOwnDir(fd);
    struct stat own, st;
    if (fstat(fd, &own) != 0 || lstat(path.c_str(), &st) != 0 || st.st_dev != own.st_dev || st.st_ino != own.st_ino) {
        VLIBC_LOG_ERR("%s is no longer root's directory, it stays", path.c_str());
        return -1;
    }
    return rmdir(path.c_str()) == 0 && result == 0 ? 0 : -1;
}
