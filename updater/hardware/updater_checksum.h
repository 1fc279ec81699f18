// Plain file checksums for the flash-partition update: checksum and size
// words as the checksum tool prints them.
#pragma once

// Checksum and size words of a file: each at most 15 characters.
inline constexpr int UPDT_CKSUM_WORD_SIZE = 16;

// Runs "/usr/bin/cksum" on szPath and copies the first two words it prints
// into szCksum and szSize (UPDT_CKSUM_WORD_SIZE bytes each). 0 when both were
// read; -1 (logged, buffers untouched) when the tool cannot be started, fails,
// or prints no such words.
int UPDTGetFileCksum(const char *szPath, char *szCksum, char *szSize);
