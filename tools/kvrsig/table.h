// table.h - where a device keeps a point, and in which order its registers
// carry a value of more than one: the two words every layer of poll and
// write speaks (the point list, the read plan, the link), kept apart so that
// the link needs nothing of the points.
#ifndef KVRSIG_TOOL_TABLE_H
#define KVRSIG_TOOL_TABLE_H

#include <cstddef>

namespace kvrsig_tool {

// The four Modbus data tables: 16-bit registers (holding, read and written;
// input, read only) and single bits (coils, read and written; discrete
// inputs, read only). In this order requests are sorted.
enum class Table { kHolding, kInput, kCoil, kDiscrete };

// Which register of a value of several comes first on the wire: the most
// significant (high-first, the Modbus protocol's own big-endian order) or
// the least.
enum class WordOrder { kHighFirst, kLowFirst };

// "holding", "input", "coil" or "discrete", as the point list spells them.
constexpr const char* TableName(Table table) {
  switch (table) {
    case Table::kHolding: return "holding";
    case Table::kInput: return "input";
    case Table::kCoil: return "coil";
    case Table::kDiscrete: return "discrete";
  }
  return "holding";
}

// Coils and discrete inputs hold one bit an address; registers 16.
constexpr bool HoldsBits(Table table) { return table == Table::kCoil || table == Table::kDiscrete; }

// Whether a write can reach the table at all.
constexpr bool Writable(Table table) { return table == Table::kHolding || table == Table::kCoil; }

// The Modbus application protocol lets one read carry at most 125
// registers, or 2000 coils or discrete inputs.
constexpr std::size_t kMaxRegistersPerRead = 125;
constexpr std::size_t kMaxBitsPerRead = 2000;
constexpr std::size_t MaxPerRead(Table table) { return HoldsBits(table) ? kMaxBitsPerRead : kMaxRegistersPerRead; }

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_TABLE_H
