#include "filesystem/ClassFactory.h"

#include "core/TovinException.h"
#include "filesystem/host/FileSpec_Win32.h"

namespace FileSystem {
namespace {

// Released when the process unloads the library; read without a lock once start-up has set it.
CountedPtr<ClassFactory_IF>& RegisteredFactory()
{
    static CountedPtr<ClassFactory_IF> factory;
    return factory;
}

} // namespace

void ClassFactory_IF::SetFactory(CountedPtr<ClassFactory_IF> factory)
{
    CountedPtr<ClassFactory_IF>& registered = RegisteredFactory();
    if (registered.IsNull() && factory.Get() != registered.Get())
        registered = factory;
}

FileSpec_IF* ClassFactory_IF::CreateFileSpec(const std::string& path, CountedPtr<Volume_IF> volume)
{
    CountedPtr<ClassFactory_IF>& registered = RegisteredFactory();
    if (registered.IsNull())
        throw TovinException::TovinExceptionInternalError("Private\\FileSystem_ClassFactory_IF", 35);
    if (path.empty())
        return nullptr;
    return registered->ClassFactory_CreateFileSpec(path, volume);
}

// There is no ANSI-only host here, so every host spec is the wide variant.
FileSpec_IF* ClassFactory::ClassFactory_CreateFileSpec(const std::string& path, CountedPtr<Volume_IF> volume)
{
    if (path.empty())
        return nullptr;
    return new FileSpec_Win32(path, volume);
}

} // namespace FileSystem
