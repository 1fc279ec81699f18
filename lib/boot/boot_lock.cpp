#include "kavo/boot.h"

bool KAVOBootPartitionsSupported() { return true; }
