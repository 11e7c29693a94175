// The two functions the host calls. Both are reentrant: they touch only the buffer they
// are handed and their own locals, so any number of threads may call them at once, each
// with its own buffer. Both return 0 on every path and never throw.
#pragma once

#include <cstdint>

#include "interface/Export.h"

// One ray event. `data` is the host's scatter record, at least 53 doubles, laid out as
// ScatterRecord.h says; the call reads and writes it only while it runs.
DIFFUSER_ENTRY(std::int32_t) UserScatterDefinition(double* data) noexcept;

// Name of one user parameter. On entry `name[0]` holds the parameter number (signed
// 8-bit); on return the buffer (at least 18 bytes, owned by the host) holds its name as a
// zero-terminated string: 18 bytes written for 1 and 2, a single zero byte otherwise.
DIFFUSER_ENTRY(std::int32_t) UserParamNames(char* name) noexcept;
