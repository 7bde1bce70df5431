// The C interface's time record as the library's time, for every layer that takes one from a
// client (volume and file times, format properties).
#pragma once

#include "core/DateTime.h"
#include "qs_storage.h"

namespace Api {

// The C interface's time value as the library's time; "Bad Parameter" ("Invalid time value") for
// a value that is not a valid time.
DateTime& ConvertTimeValue(DateTime& out, const QS_TimeValue* value);

} // namespace Api
