// The file-system layer (host files, the stream volume's services) is started once per test
// program, as the library's start-up would.
#include "filesystem/FileSystemStartup.h"

#include <gtest/gtest.h>

namespace {

class FileSystemEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FileSystemEnvironment);

} // namespace
