// catalogue.h - the conditioning types as the library itself lists them.
#ifndef KVRSIG_TOOL_CATALOGUE_H
#define KVRSIG_TOOL_CATALOGUE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text.h"

namespace kvrsig_tool {

struct Row {
  uint32_t index;
  std::string code;
  std::string description;
};

// One row through DisplaySigCond; nothing for an index above 20.
std::optional<Row> Display(uint32_t type);

// The whole catalogue through GetFirstSigCond and GetNextSigCond, in order.
// `error` is set if the library answered anything but rows 0 to 20 and the end.
std::vector<Row> Enumerate(std::string* error);

// A type named by its code (any case, through ParseSigCond) or by its decimal
// index. The empty text is refused: ParseSigCond would read it as "None", but
// on a command line it is far more often an unset variable than a choice.
Parsed<uint32_t> ResolveType(std::string_view text);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_CATALOGUE_H
