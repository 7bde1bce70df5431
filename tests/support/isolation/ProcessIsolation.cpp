// Linked into a test program (qs_test ISOLATED): every test of it runs with a private runtime
// folder and a private current folder.
#include "support/ProcessIsolation.h"

namespace {

[[maybe_unused]] ::testing::Environment* const kIsolation =
    ::testing::AddGlobalTestEnvironment(new testsupport::ProcessIsolation);

} // namespace
