/*
 * Checks that a class factory set later does not replace the one in use, and that an empty path
 * gives a spec with no implementation behind it.
 */
#include "HostTree.h"

#include "filesystem/ClassFactory.h"
#include "filesystem/FileException.h"
#include "filesystem/host/FileSpec_Win32.h"

namespace {

class CountingFactory : public FileSystem::ClassFactory_IF
{
public:
    FileSystem::FileSpec_IF* ClassFactory_CreateFileSpec(const std::string&,
                                                         CountedPtr<FileSystem::Volume_IF>) override
    {
        ++made;
        return nullptr;
    }
    int made = 0;
};

using Factory = HostTree;

TEST_F(Factory, TheFirstFactoryStays)
{
    auto* later = new CountingFactory();
    CountedPtr<FileSystem::ClassFactory_IF> counted(later);
    FileSystem::ClassFactory_IF::SetFactory(counted);
    FileSpec spec(Path("x"));
    EXPECT_EQ(later->made, 0);
    EXPECT_NE(dynamic_cast<FileSystem::FileSpec_Win32*>(spec.GetImplementation().Get()), nullptr);
    // Only the local reference is left, so SetFactory kept no hold on the factory it turned down.
    EXPECT_EQ(counted.UseCount(), 1u);
}

TEST_F(Factory, EmptyPathGivesNoSpec)
{
    EXPECT_EQ(FileSystem::ClassFactory_IF::CreateFileSpec("", CountedPtr<FileSystem::Volume_IF>()), nullptr);
    FileSpec empty{std::string()};
    EXPECT_TRUE(empty.IsNull());
    EXPECT_FALSE(empty.Exists());
    // A null spec still answers IsNull and Exists; asking for its size throws.
    EXPECT_THROW(empty.GetSize(), FileException);
}

} // namespace
