// The status codes of the C interface made from what the library raises: engine statuses,
// numbers of library exceptions, and whatever exception reaches an export's frame.
#pragma once

#include <cstdint>
#include <exception>

class TovinException;

namespace Api {

// An engine status as an interface code; 0 for success and for warnings (below 0x20000).
int32_t TranslateQorError(uint32_t engineStatus);
// A library exception number as an interface code; unknown numbers give -97011.
int32_t TranslateTovinException(int32_t exceptionNumber);
// TranslateTovinException with a second line naming the exception's message and detail.
int32_t LogAndTranslateTovinException(const TovinException& exception);
// Writes the error line of a caught exception and returns its own number, untranslated (the
// library's "user cancelled" becomes -97120). Never throws.
int32_t ExceptionToStatus(const std::exception& exception) noexcept;

} // namespace Api
