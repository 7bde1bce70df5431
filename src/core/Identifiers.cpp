#include "core/Identifiers.h"

#include "core/AudioLibrary.h"

// Constant-initialised, so audio code running from other files' start-up finds it empty, not
// unconstructed.
constinit CountedPtr<AudioLibrary_IF> AudioLibrary;
