// text.h - reading numbers strictly and writing them exactly.
//
// Every value a user types is parsed as a whole string and range-checked;
// nothing is trimmed, nothing falls back to a default. Every value written is
// one that reads back to the same bits: the shortest decimal that round-trips,
// the hex float, the bit pattern.
#ifndef KVRSIG_TOOL_TEXT_H
#define KVRSIG_TOOL_TEXT_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kvrsig_tool {

// A parsed value, or the reason the text is not one (a phrase that follows
// the quoted text: "'0x' has no hex digits after 0x").
template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string error;
};

// A raw 32-bit word: decimal 0 to 4294967295, negative decimal down to
// -2147483648 (stored in two's complement), or 0x hex up to 0xFFFFFFFF.
// `number` keeps the value as typed, so a sweep from -100 to 100 runs through
// the negative numbers rather than through the words above 0x7FFFFFFF.
struct RawText {
  uint32_t word;
  int64_t number;
};
Parsed<RawText> ParseRaw(std::string_view text);

// An engineering value as a 32-bit float: decimal (1.5, -2e3) or hex float
// (0x1.8p+1), rounded once, to nearest, straight to 32 bits; also inf, -inf
// and nan, which the conversions accept and turn into defined results.
// A finite value beyond the float range, or a non-zero one that would round
// to zero, is an error rather than a silent infinity or zero.
Parsed<float> ParseEngineering(std::string_view text);

// A finite number as a double, written as an engineering value is (a
// point's scale and offset, worked in double and rounded once to float).
Parsed<double> ParseFactor(std::string_view text);

// A quality word: 0 to 65535, decimal or 0x hex.
Parsed<uint16_t> ParseQuality(std::string_view text);

// A plain unsigned decimal count, 0 to `max`.
Parsed<uint64_t> ParseCount(std::string_view text, uint64_t max);

// The text as it may be shown inside quotes on one terminal line: printable
// ASCII as it is, every other byte as \xNN, and anything past `limit` bytes cut
// with a note of the full length.
std::string Quote(std::string_view text, std::size_t limit = 48);

// The text inside quotes as it is, bytes unchanged, cut at `limit` bytes as
// Quote cuts it: for a message that a writer escapes in its own way (JSON).
std::string QuoteVerbatim(std::string_view text, std::size_t limit = 48);

// Which of the two a message quotes its offending text with.
enum class Quoting { kEscaped, kVerbatim };
std::string QuoteAs(Quoting quoting, std::string_view text);

// The same escaping without the quotes, for a whole message.
std::string Printable(std::string_view text, std::size_t limit);

// Shortest decimal that reads back as the same float or double ("50.01221",
// "1e+20", "nan", "-inf"); an integral value below 2^53 in magnitude without
// an exponent ("100000", "3000000000", never "1e+05").
std::string Shortest(float value);
std::string Shortest(double value);

// C99 hex float ("0x1.9018fp+5"), exact.
std::string HexFloat(double value);

// "0x" and `digits` upper-case hex digits.
std::string Hex(uint64_t value, int digits);

// The same writers appending in place: a million-line stream costs no
// allocation per line once its row buffer has grown.
void AppendHex(std::string& out, uint64_t value, int digits);
void AppendDecimal(std::string& out, int64_t value);
void AppendShortest(std::string& out, float value);
void AppendShortest(std::string& out, double value);
// Registers as text and CSV show them: "0x0BFF 0x1234".
void AppendRegistersHex(std::string& out, std::span<const uint16_t> words);
std::string RegistersHex(std::span<const uint16_t> words);
// A 32-bit word in decimal, read signed or unsigned.
void AppendWord(std::string& out, uint32_t word, bool isSigned);

// The low byte of a quality word in words: "good", "uncertain, engineering
// units exceeded, high limited", "bad, sensor failure".
std::string DescribeQuality(uint16_t word);

// The same words, made once for each of the 256 low bytes.
const std::string& QualityText(uint16_t word);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_TEXT_H
