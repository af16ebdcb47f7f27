// utf8.h - UTF-8 text told apart from other bytes (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), for the point list's names
// and for the JSON writer, which can carry UTF-8 alone.
#ifndef KVRSIG_TOOL_UTF8_H
#define KVRSIG_TOOL_UTF8_H

#include <cstddef>
#include <string_view>

namespace kvrsig_tool {

// The length of the valid UTF-8 sequence at the start of `text` (1 for an
// ASCII byte), 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text);

// The offset of the first byte of `text` that is not part of valid UTF-8;
// std::string_view::npos when it is all valid.
std::size_t FirstInvalidUtf8(std::string_view text);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_UTF8_H
