// The exception of the file-system layer: a TovinException with the path concerned and, when a
// system call failed, the system exception that describes the cause.
#pragma once

#include "core/CountedPtr.h"
#include "core/TovinException.h"

#include <string>

class TovinText;

class FileException : public TovinException
{
public:
    // Number, message and detail copied from `base`; the cause is taken over.
    FileException(const TovinException& base, const std::string& path, CountedPtr<TovinException> cause);
    // Number and text from a message object (with its arguments, for a TovinTextArgs).
    FileException(const TovinText& message, const std::string& path, CountedPtr<TovinException> cause);
    // Shares the cause.
    FileException(const FileException& other);
    ~FileException() override;

    FileException* Clone() const override;
    FileException& SetDetail(const std::string& detail) override;

    std::string GetPath() const { return path; }
    // Null when there is no cause.
    TovinException* GetObject() const { return cause.Get(); }

    // The internal-error exception of the layer: no path, no cause.
    [[noreturn]] static void ThrowInternalError(const char* sourceFile, uint32_t line);

private:
    std::string path;
    CountedPtr<TovinException> cause;
};
