// Entering a directory the updater runs or installs from: only one that no
// user but root can change, nor any directory above it.
#pragma once

// Enters the directory when it and every directory above it up to "/" are
// root's and not writable by group or others (a directory above it may be
// writable by all when it is sticky, as "/tmp" is: no other user can rename
// root's entries there). The directory entered is the one checked: the path
// is resolved once and walked from "/" without following links. False, with
// a log line that names the directory at fault and why, when it is not such
// a directory or cannot be entered; the current directory is then unchanged.
bool UPDTEnterTrustedDirectory(const char *szDir);

// The same check without entering: true when the directory is one that no
// user but root can change (a program there may be run), false (logged) when not.
bool UPDTIsTrustedDirectory(const char *szDir);
