// Parses arbitrary bytes as a per-language message file, then checks what was accepted: no id 0,
// texts without line ends, NUL or surrounding white space, and the same texts again when they are
// written back out as a UTF-8 file and parsed once more.
#include "core/TovinText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::map<int32_t, std::string> texts = TovinText::LanguageImpl::ParseLanguageFile(bytes);

    std::string rewritten = "\xEF\xBB\xBF";
    for (const auto& [id, text] : texts) {
        Check(id != 0);
        Check(text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
        Check(text.empty() || (!IsSpace(text.front()) && !IsSpace(text.back())));
        rewritten += std::to_string(id) + " " + text + "\n";
    }
    Check(TovinText::LanguageImpl::ParseLanguageFile(rewritten) == texts);
    return 0;
}
