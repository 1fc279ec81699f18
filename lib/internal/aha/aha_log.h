// Log lines of the HA client, with the statement's own file, line and function.
#pragma once

#include <syslog.h>

#include "kavo/aha.h"

#define AHA_LOG(prio, fmt, ...) AHALog((prio), __FILE_NAME__, __LINE__, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define AHA_LOG_ERR(fmt, ...) AHA_LOG(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
#define AHA_LOG_NOTICE(fmt, ...) AHA_LOG(LOG_NOTICE, fmt __VA_OPT__(, ) __VA_ARGS__)
