/*
 * Keeps the last write error of each image path in one map behind a mutex, until
 * TakeImageWriteFailure removes it and turns it into a message.
 */
#include "imagefiles/ImageWriteFailures.h"

#include "platform/SystemError.h"

#include <map>
#include <mutex>

namespace imagefiles {

namespace {

struct Failures
{
    std::mutex lock;
    std::map<std::string, int> byPath;
};

Failures& NotedFailures()
{
    static Failures failures;
    return failures;
}

} // namespace

void NoteImageWriteFailure(const std::string& imagePath, int errnoValue)
{
    if (errnoValue == 0 || imagePath.empty())
        return;
    Failures& failures = NotedFailures();
    std::lock_guard<std::mutex> hold(failures.lock);
    // A later failure of the same image replaces the earlier one.
    failures.byPath[imagePath] = errnoValue;
}

std::string TakeImageWriteFailure(const std::string& imagePath)
{
    int errnoValue = 0;
    {
        Failures& failures = NotedFailures();
        std::lock_guard<std::mutex> hold(failures.lock);
        const auto found = failures.byPath.find(imagePath);
        if (found == failures.byPath.end())
            return {};
        // The number is copied before the entry is erased, so the message can be built after the
        // lock is released.
        errnoValue = found->second;
        failures.byPath.erase(found);
    }
    std::string reason = platform::ErrnoText(errnoValue);
    // Without a system text the number itself is shown, such as "error 28".
    if (reason.empty())
        reason = "error " + std::to_string(errnoValue);
    return "cannot write the image file " + imagePath + ": " + reason;
}

} // namespace imagefiles
