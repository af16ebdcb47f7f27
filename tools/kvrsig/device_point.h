// device_point.h - one point of a device, as poll and write know it: its
// conversion settings, where the device holds it, what its registers carry,
// how they become the value read (through the conditioning type, or in a
// format of the point's own), and how its quality word lives from one read
// to the next.
#ifndef KVRSIG_TOOL_DEVICE_POINT_H
#define KVRSIG_TOOL_DEVICE_POINT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "call.h"
#include "point_config.h"
#include "record.h"
#include "table.h"

namespace kvrsig_tool {

// What a point's registers carry. A conditioned word (16 or 32 bits, the
// raw format saying which) goes through the point's conditioning type; the
// others are read by the tool itself, under type "None": IEEE 754 floats,
// 64-bit integers and text of `length` registers.
enum class ValueFormat { kConditioned, kFloat32, kFloat64, kInt64, kUint64, kString };

// A unit id is one byte (which of them a link can address, modbus_settings
// says).
constexpr uint64_t kMaxUnit = 255;

// The longest string a point may read: the registers of one request.
constexpr std::size_t kMaxStringRegisters = 125;

// One point of the list: its conversion settings (type, range, format,
// engineering unit) as every point has them, and where the device holds it.
struct Point : PointConfig {
  std::string name;
  std::string description;
  uint32_t address = 0;  // 0-based protocol address of the (first) register, coil or input
  Table table = Table::kHolding;
  std::optional<int> unit;     // from the list; otherwise the command's --unit
  WordOrder wordOrder = WordOrder::kHighFirst;
  ValueFormat value = ValueFormat::kConditioned;
  bool byteSwap = false;       // the two bytes of every register exchanged
  std::optional<unsigned> bit; // 0 to 15: one bit of a register
  std::size_t length = 0;      // a string's registers
  bool readOnly = false;       // every write refused before anything is sent
  // The formats of the point's own: value = read * scale + offset, worked in
  // double. Unscaled, a value is shown exactly as read.
  double scale = 1.0;
  double offset = 0.0;
  bool scaled = false;
  // Whether the row gave a range ("None" reads without one); a write to a
  // point without one checks only that the value fits its registers.
  bool hasRange = true;
  std::optional<std::size_t> maxPerRequest;  // registers (bits) a request holding it may carry
  std::size_t line = 0;        // the list's line, for messages

  // Registers (or bits) the point spans.
  std::size_t Words() const;
  // Whether the library conditions its value; false for the formats the
  // tool reads itself, a bit of a register, a coil and a discrete input.
  bool IsConditioned() const { return value == ValueFormat::kConditioned && !bit && !HoldsBits(table); }
};

// "float32", "int64", ...; nullptr for kConditioned.
const char* ValueFormatName(ValueFormat format);
// The lists' words for the formats of the point's own; nothing for another.
std::optional<ValueFormat> ValueFormatOfWord(std::string_view word);

// The raw word handed to InputSigCond32 for the register or registers read
// for a conditioned `point` (one word, or two in the protocol's order on the
// wire): each register's bytes swapped where the point says so, a 32-bit
// point joined in its word order, a 16-bit one by the host's register rule
// (a signed 16-bit "Lin" or "None" word sign-extended).
uint32_t RawOfRegisters(const Point& point, const uint16_t* words);

// The register words that carry the low 16 or 32 bits of `raw` (conditioned)
// or all the point's bits (its own formats: up to 64), in wire order: the
// inverse of reading them.
std::vector<uint16_t> RegistersOfRaw(const Point& point, uint64_t raw);

// The quality word of a point, kept from read to read as a host keeps it:
// the high byte is the host's and is carried; the low byte starts every read
// at 0, so that a point that recovers reads plain good again rather than good
// with the old substatus ORed in.
class PointQuality {
 public:
  explicit PointQuality(uint16_t word = 0) : word_(word) {}

  // The word to hand to InputSigCond32 for a new read.
  uint16_t ForRead() const { return static_cast<uint16_t>(word_ & 0xFF00u); }
  // What the conversion left.
  void Store(uint16_t word) { word_ = word; }
  // The read failed with the low byte `low` (a bad quality: the device
  // refused the point's configuration, failed itself, or was not reached).
  void MarkFailure(uint8_t low) { word_ = static_cast<uint16_t>((word_ & 0xFF00u) | low); }
  uint16_t Word() const { return word_; }

 private:
  uint16_t word_;
};

// The low bytes of the qualities the tool gives a value it reads itself:
// good, and bad with sensor failure (a float that is not a number, as a BCD
// word with a digit above 9 is).
constexpr uint8_t kQualityGood = 0xC0;
constexpr uint8_t kQualitySensorFailure = 0x10;

// Whether the raw word OutputSigCond32 gives for `eng` fits the point's
// register (16-bit: 0 to 65535, or -32768 to 32767 signed; 32-bit: the word,
// unsigned or signed) as the conversion works it out, before the library
// keeps the low 32 bits of its integer or the tool the low 16 bits of the
// word: "" when it fits, otherwise why not. `raw` is the library's word.
std::string RawFitProblem(const Point& point, float eng, uint32_t raw);

// One conditioned point read and conditioned through the library.
Result ConditionPoint(const Point& point, uint32_t raw, PointQuality& quality);

// A point the tool reads itself: its value from the registers (or bits)
// read, and its quality (good; bad, sensor failure, for a value that is not
// finite). The result is written, with that quality.
Result ReadOwnValue(const Point& point, const uint16_t* words, PointQuality& quality, OwnValue& value);

// What a write of `text` to a point the tool reads itself sends: the
// registers (a coil: one word, 0 or 1) and the value as it will read back;
// nothing, with `why`, when the text is no value of the format or the value
// does not fit it.
struct OwnWrite {
  std::vector<uint16_t> registers;
  OwnValue value;
  double number = 0.0;  // the value as a number, for the range check
};
std::optional<OwnWrite> EncodeOwnValue(const Point& point, std::string_view text, std::string* why);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_DEVICE_POINT_H
