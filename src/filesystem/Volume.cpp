/*
 * Hands out the root folder of a counted implementation as a FileSpec handle.
 */
#include "filesystem/Volume.h"

#include "filesystem/FileException.h"

Volume::Volume(CountedPtr<FileSystem::Volume_IF> implementation) : impl(std::move(implementation)) {}

FileSpec Volume::GetRootFolder() const
{
    // A default-constructed Volume holds no implementation.
    if (impl.IsNull())
        FileException::ThrowInternalError("Private\\Volume", 48);
    CountedPtr<FileSystem::FileSpec_IF> root;
    impl->Volume_GetRootFolder(root, impl);
    return FileSpec(std::move(root));
}
