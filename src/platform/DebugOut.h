// The host's stand-in for a debugger output channel. There is no debugger message channel on Linux
// and no trace window, so debug text goes to standard error, but only when it is enabled: a
// library must not write to its client's standard error unasked. It is enabled by the environment
// variable QS_DEBUG_TRACE (set, non-empty and not "0") when first used, or explicitly.
#pragma once

#include <string_view>

namespace platform {

bool IsDebugOutputEnabled();
void SetDebugOutputEnabled(bool enabled);

// Writes the text as it stands (no line end added); nothing while disabled.
void DebugOutput(std::string_view text);

} // namespace platform
