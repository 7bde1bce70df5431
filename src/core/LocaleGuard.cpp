// The C run time's character-type locale is emulated here rather than switched with setlocale:
// a process-wide selected locale name and the character set it converts with, changed and used
// only under the guard's mutex. Legacy character sets convert through the platform's iconv.

#include "core/Locks.h"
#include "core/TextConversion.h"
#include "platform/Text.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace {

struct SelectedLocale
{
    std::string name = "C";
    std::string charset = "ANSI_X3.4-1968";
};

// The selection and its mutex are made once and never destroyed, so that guards in other files'
// destructors still find them.
SelectedLocale& Selected()
{
    static SelectedLocale* selected = new SelectedLocale();
    return *selected;
}

// Character sets the test switch refuses; read and changed under the guard's mutex.
std::vector<std::string>& RefusedCharsets()
{
    static auto* refused = new std::vector<std::string>();
    return *refused;
}

bool IsRefused(const std::string& charset)
{
    for (const std::string& refused : RefusedCharsets()) {
        if (refused == charset)
            return true;
    }
    return false;
}

CommonMutex& GuardMutex()
{
    static CommonMutex* mutex = [] {
        auto* made = new CommonMutex();
        made->Create();
        return made;
    }();
    return *mutex;
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// A Windows code page number as an iconv character-set name.
std::string CodePageCharset(std::string_view number)
{
    if (number == "65001")
        return "UTF-8";
    if (number == "51932" || number == "20932")
        return "EUC-JP";
    return "CP" + std::string(number);
}

// The codeset part of a POSIX locale name, in the spelling iconv knows.
std::string CodesetCharset(std::string_view codeset)
{
    std::string key;
    for (char c : codeset) {
        if (c != '-' && c != '_')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (key == "sjis" || key == "shiftjis")
        return "SHIFT_JIS";
    if (key == "eucjp" || key == "ujis")
        return "EUC-JP";
    if (key == "euckr")
        return "EUC-KR";
    if (key == "euctw")
        return "EUC-TW";
    if (key == "utf8")
        return "UTF-8";
    return std::string(codeset);
}

// The character set of a locale name without a codeset, as the C library's locale tables give it.
std::string LanguageCharset(std::string_view language)
{
    if (language == "ja_JP")
        return "EUC-JP";
    if (language == "ko_KR")
        return "EUC-KR";
    if (language == "zh_CN")
        return "GB2312";
    if (language == "zh_TW")
        return "BIG5";
    return "ISO-8859-1";
}

// The character set a locale name converts with, or none when the name is not a locale the
// platform can convert for. Accepts ".932", "Japanese_Japan.932", "ja_JP.sjis", "ja_JP",
// "C" and "POSIX".
std::optional<std::string> CharsetOfLocale(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    std::string charset;
    if (name == "C" || name == "POSIX") {
        charset = "ANSI_X3.4-1968";
    } else {
        const std::string_view base = name.substr(0, name.find('@'));
        const size_t dot = base.find('.');
        if (dot == std::string_view::npos) {
            charset = LanguageCharset(base);
        } else {
            const std::string_view codeset = base.substr(dot + 1);
            if (codeset.empty())
                return std::nullopt;
            charset = AllDigits(codeset) ? CodePageCharset(codeset) : CodesetCharset(codeset);
        }
    }
    if (IsRefused(charset) || !platform::CharsetAvailable(charset.c_str()))
        return std::nullopt;
    return charset;
}

// The user's default locale converts with the ANSI code page of this platform, UTF-8, whatever
// character set its name carries.
void SelectUserDefault()
{
    Selected().name = platform::DefaultLocaleName();
    Selected().charset = "UTF-8";
}

bool SelectLocale(std::string_view name)
{
    // Re-selecting the locale in force is the common case of every conversion.
    if (name == Selected().name && !IsRefused(Selected().charset))
        return true;
    if (name == platform::DefaultLocaleName()) {
        SelectUserDefault();
        return true;
    }
    std::optional<std::string> charset = CharsetOfLocale(name);
    if (!charset)
        return false;
    Selected().name = std::string(name);
    Selected().charset = std::move(*charset);
    return true;
}

std::u16string_view UpToNul(const char16_t* text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

std::string_view UpToNul(const char* text)
{
    return text == nullptr ? std::string_view() : std::string_view(text);
}

} // namespace

LocaleGuard::LocaleGuard()
{
    CommonMutexLock lock(GuardMutex());
    savedLocale = Selected().name;
    SelectUserDefault();
    currentLocale = Selected().name;
}

LocaleGuard::~LocaleGuard()
{
    CommonMutexLock lock(GuardMutex());
    if (savedLocale.empty() || !SelectLocale(savedLocale))
        SelectUserDefault();
}

const char* LocaleGuard::SetLocale(const char* name)
{
    CommonMutexLock lock(GuardMutex());
    if (name == nullptr) {
        currentLocale = Selected().name;
        return currentLocale.c_str();
    }
    const bool accepted = SelectLocale(name);
    if (!accepted)
        SelectUserDefault();
    currentLocale = Selected().name;
    return accepted ? currentLocale.c_str() : nullptr;
}

void LocaleGuard::RefuseCharsetsForTesting(std::vector<std::string> charsets)
{
    CommonMutexLock lock(GuardMutex());
    RefusedCharsets() = std::move(charsets);
}

uint64_t LocaleGuard::WideToMultiByte(char* destination, const char16_t* source, uint64_t destinationSize)
{
    if (destination == nullptr || destinationSize == 0)
        return 0;
    CommonMutexLock lock(GuardMutex());
    if (!SelectLocale(currentLocale))
        return 0;
    size_t written = 0;
    const platform::CharsetResult result = platform::Utf16ToCharset(
        Selected().charset.c_str(), UpToNul(source), destination, destinationSize - 1, written);
    if (result != platform::CharsetResult::Ok && result != platform::CharsetResult::Truncated) {
        destination[0] = '\0';
        return 0;
    }
    destination[written] = '\0';
    return written + 1;
}

uint64_t LocaleGuard::MultiByteToWide(char16_t* destination, const char* source, uint64_t destinationSize)
{
    if (destination == nullptr || destinationSize < 2)
        return 0;
    CommonMutexLock lock(GuardMutex());
    if (!SelectLocale(currentLocale))
        return 0;
    size_t written = 0;
    const platform::CharsetResult result = platform::CharsetToUtf16(
        Selected().charset.c_str(), UpToNul(source), destination, destinationSize / 2 - 1, written);
    if (result != platform::CharsetResult::Ok && result != platform::CharsetResult::Truncated) {
        destination[0] = u'\0';
        return 0;
    }
    destination[written] = u'\0';
    return (written + 1) * 2;
}
