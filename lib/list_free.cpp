/*
 * Frees a list, with its strings, as one block.
 */
#include <cstdlib>

#include "vlibc/list.h"

void VLIBCSzListFree(PVLIBSZLIST pList) { std::free(pList); }
