// The double-byte character sets of CD-TEXT blocks (Korean EUC-KR, Simplified Chinese GBK,
// Traditional Chinese Big5, Japanese Shift-JIS) to and from wide text, each under a locale of its
// encoding selected through LocaleGuard for the length of one conversion.
//
// Bytes to wide (output, input, output size in bytes): the output is always terminated (when it
// has room for a terminator), cut to fit, and empty when the input is invalid or no locale of the
// encoding exists. Wide to bytes (output, input, output size in bytes): the first two output
// bytes are cleared, the text takes at most size - 1 bytes with its terminator, and it is empty
// when the conversion fails or no locale exists.
#pragma once

#include <cstdint>
#include <string>

void EucKrToWide(char16_t* output, const char* input, uint32_t outputBytes);
void WideToEucKr(char* output, const char16_t* input, uint32_t outputBytes);
void GbkToWide(char16_t* output, const char* input, uint32_t outputBytes);
void WideToGbk(char* output, const char16_t* input, uint32_t outputBytes);
void Big5ToWide(char16_t* output, const char* input, uint32_t outputBytes);
void WideToBig5(char* output, const char16_t* input, uint32_t outputBytes);
// Shift-JIS converts directly under a Shift-JIS locale; where only an EUC-JP locale exists, the
// bytes are rewritten between the two encodings around the conversion.
void ShiftJisToWide(char16_t* output, const char* input, uint32_t outputBytes);
void WideToShiftJis(char* output, const char16_t* input, uint32_t outputBytes);

// Chinese blocks are written in Big5 when the user's default locale is a traditional-Chinese one
// (its name holds ".950", "TW" or "big5"), in GBK otherwise.
bool CdTextChineseIsBig5();

// The arithmetic rewrites of the EUC-JP fall-back, exposed for their tests. Shift-JIS to EUC-JP
// turns each half-width katakana byte into one underscore (and reports that one was met) and
// each user-defined pair (lead 0xF0-0xFC) into one underscore.
std::string CdTextShiftJisToEucJp(const std::string& shiftJis, bool* replacedKatakana);
std::string CdTextEucJpToShiftJis(const std::string& eucJp);
