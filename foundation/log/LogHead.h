// The escape of a log line's text values lives beside the debugger output
// (foundation/core/LogHead.h), so that what goes to stderr without a log
// line, such as the fallback prompt's text, is written through it too.
#pragma once

#include "foundation/core/LogHead.h"
