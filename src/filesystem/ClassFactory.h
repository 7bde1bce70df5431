// The class factory that turns host paths into host file specs.
#pragma once

#include "filesystem/FileSystemInterfaces.h"

namespace FileSystem {

class ClassFactory : public ClassFactory_IF
{
public:
    FileSpec_IF* ClassFactory_CreateFileSpec(const std::string& path, CountedPtr<Volume_IF> volume) override;
};

} // namespace FileSystem
