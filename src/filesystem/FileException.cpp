/*
 * Builds and copies exceptions that carry a path and a counted cause beside the base's message;
 * the handle classes reach it through ThrowInternalError when a handle is empty.
 */
#include "filesystem/FileException.h"

#include "core/TovinText.h"

FileException::FileException(const TovinException& base, const std::string& path,
                             CountedPtr<TovinException> cause)
    : TovinException(base), path(path), cause(std::move(cause))
{
}

FileException::FileException(const TovinText& message, const std::string& path,
                             CountedPtr<TovinException> cause)
    : TovinException(message), path(path), cause(std::move(cause))
{
}

FileException::FileException(const FileException& other)
    : TovinException(other), path(other.path), cause(other.cause)
{
}

FileException::~FileException()
{
    cause.Release();
}

// Copies the path and the cause too, so cloning through a TovinException pointer does not cut the
// object down to its base. The caller owns the result.
FileException* FileException::Clone() const
{
    return new FileException(*this);
}

FileException& FileException::SetDetail(const std::string& detail)
{
    // The qualification is needed: a plain call would select this override again and never end.
    TovinException::SetDetail(detail);
    return *this;
}

void FileException::ThrowInternalError(const char* sourceFile, uint32_t line)
{
    throw FileException(TovinException::TovinExceptionInternalError(sourceFile, line), std::string(),
                        CountedPtr<TovinException>());
}
