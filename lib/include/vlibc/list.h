// Growable list of strings kept in one heap block: the header, the pointer
// array growing upward from it, free space, and the string bytes growing
// downward from the end of the block. Operations that add may move the block
// and take the address of the caller's list pointer.
#pragma once

#include <cstdint>

// Sort modes of a list (nSortMode).
enum : int32_t {
    VLIBSZLIST_SORT_NONE = 0,       // insertion order
    VLIBSZLIST_SORT_BYTE = 1,       // ascending byte order
    VLIBSZLIST_SORT_NOCASE = 0x10,  // ascending case-insensitive order (VLIBCUtf8StrCaseCmp)
};

typedef struct _VLIBSZLIST {
    int32_t nAlloc;     // size of the whole block in bytes
    int32_t nItem;      // number of entries
    int32_t cbFree;     // bytes between the end of the pointer array and pszStrTop
    int32_t nSortMode;  // VLIBSZLIST_SORT_*
    char *pszStrTop;    // lowest byte used by stored strings
    char *pszEmpty;     // the block's last byte, a zero: the shared empty string of gap entries
    char *ppszItem[];   // nItem entries, each pointing into the block
} VLIBSZLIST, *PVLIBSZLIST;

// Smallest block a list is made with.
constexpr int VLIBSZLIST_MIN_ALLOC = 512;

// New empty list of at least 512 bytes, or null (0x0200).
PVLIBSZLIST VLIBCSzListAlloc(int cbSize);
// Frees the list; null is accepted.
void VLIBCSzListFree(PVLIBSZLIST pList);
// Stores a copy of szText at nIndex (indexes past the end are filled with
// empty gap entries; sorted lists choose the place themselves). Returns the
// index used, or -1.
int VLIBCSzListInsert(PVLIBSZLIST *ppList, int nIndex, const char *szText);
// Appends; returns the new entry's index, or -1.
int VLIBCSzListPush(PVLIBSZLIST *ppList, const char *szText);
// Inserts at the front; returns 0, or -1.
int VLIBCSzListPrepend(PVLIBSZLIST *ppList, const char *szText);
// The entry's string, or null (0x0D00).
const char *VLIBCSzListGet(const VLIBSZLIST *pList, int nIndex);
// Index of the first entry equal to szText, or -1.
int VLIBCSzListFind(const VLIBSZLIST *pList, const char *szText);
// Takes the entry out; its string stays readable in the block until the list grows or is cleared.
const char *VLIBCSzListRemove(PVLIBSZLIST pList, int nIndex);
const char *VLIBCSzListRemoveFirst(PVLIBSZLIST pList);
const char *VLIBCSzListRemoveLast(PVLIBSZLIST pList);
// Empties the list, keeping its block; null is accepted.
void VLIBCSzListRemoveAll(PVLIBSZLIST pList);
// Joins the entries with szSep into szOut; returns the text's length or -1.
int VLIBCSzListJoin(const VLIBSZLIST *pList, const char *szSep, char *szOut, int cbOut);
