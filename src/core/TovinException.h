// The base of every exception the library throws: a message number, the localised message text with
// its arguments already substituted, a free detail text set by the thrower, and a cache for `what`.
// Exceptions are thrown by value and caught by reference; only the C interface turns them into
// status codes, by their number.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class TovinText;

class TovinException : public std::exception
{
public:
    // Number and text from a message object; a TovinTextArgs gives its text with the arguments
    // substituted, a plain TovinText its text with placeholders left as they stand.
    explicit TovinException(const TovinText& message);
    // Number, message and detail through the source's getters; the `what` cache starts empty.
    TovinException(const TovinException& other);
    // The internal-error exception (-2): "internal software error: %0, line %1" with the source
    // file (ANSI code page) and the line. Throw sites pass QS_SOURCE_FILE and __LINE__.
    TovinException(const char* sourceFile, uint32_t line);
    // Turns whatever standard exception a handler caught into a TovinException: another
    // TovinException is copied, an allocation failure becomes -1, anything else -3 with the
    // source's `what`. Never throws; if building the text fails the result is -1 with no message.
    explicit TovinException(const std::exception& source);
    // The registered message of that number without substitution; an unknown number gives
    // "unknown error: <number>" but keeps the given number.
    explicit TovinException(int32_t number);
    ~TovinException() override;

    TovinException& operator=(const TovinException& other);

    // The message in the ANSI code page. Valid until the next `what` on this object; an empty text
    // when the conversion fails.
    const char* what() const noexcept override;
    // A heap copy of the same dynamic class, owned by the caller.
    virtual TovinException* Clone() const;
    virtual const std::string& GetDetail() const;
    virtual int32_t GetNumber() const;
    // UTF-8.
    virtual const std::string& GetMessage() const;
    virtual TovinException& SetDetail(const std::string& detail);
    // Throws a copy; a class that does not override it is thrown as its TovinException part.
    [[noreturn]] virtual void Throw() const;

    // Named forms of the internal-error and the from-standard-exception constructors.
    static TovinException TovinExceptionInternalError(const char* sourceFile, uint32_t line);
    static TovinException TovinExceptionFromStd(const std::exception& source);

private:
    void CaptureStack() const;

    int32_t number_ = 0;
    std::string message_;
    std::string detail_;
    mutable std::string whatText_;
};

// The file's own name from a compiler's source path: the texts of the internal-error exception reach
// clients, and the build machine's folders tell them nothing. Evaluated at compile time.
constexpr const char* SourceFileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

#define QS_SOURCE_FILE (::SourceFileName(__FILE__))
