/*
 * Stores text in fixed-width record fields, checking the length before the field is touched.
 */
#include "Planners/premaster/LabelFields.h"

#include "core/TovinException.h"

#include <stdexcept>

namespace premaster {

void SetPadded(SpacePadString& field, std::string_view value)
{
    if (value.size() > field.GetCharCount())
        throw std::out_of_range("text of " + std::to_string(value.size()) + " characters for a field of " +
                                std::to_string(field.GetCharCount()));
    field = std::string(value);
}

void SetDigitsText(ascii_uint& field, std::string_view text)
{
    if (text.size() != field.GetLength())
        throw TovinException::TovinExceptionInternalError(QS_SOURCE_FILE, __LINE__);
    // Written straight to the characters, since blanks or a letter have no numeric value to
    // assign.
    field.mchars = std::string(text);
}

} // namespace premaster
