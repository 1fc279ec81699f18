// The argument check whose failure the system log names: the line
// "Invaild Argument (<condition>)=[0]" (the text readers of the log search
// for, spelling and all), the error state ERR_BAD_PARAMETER, and the
// operation returns failValue. A macro, so that the log line and the error
// state name the operation's own file.
#pragma once

#include "vlibc/error.h"

#define VLIBC_REQUIRE_ARG(cond, szCondition, failValue) \
    do { \
        if (!(cond)) { \
            VLIBC_LOG_ERR("Invaild Argument (%s)=[%d]\n", (szCondition), 0); \
            VLIBC_ERR_SET(ERR_BAD_PARAMETER); \
            return failValue; \
        } \
    } while (0)
