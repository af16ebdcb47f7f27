// points.h - the Modbus point list of poll and write: what each point reads,
// how its registers are gathered into requests, and how its quality word
// lives from one read to the next.
#ifndef KVRSIG_TOOL_POINTS_H
#define KVRSIG_TOOL_POINTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "point.h"

namespace kvrsig_tool {

enum class Table { kHolding, kInput };
enum class WordOrder { kHighFirst, kLowFirst };

const char* TableName(Table table);

// The Modbus application protocol lets one read carry at most 125 registers.
constexpr std::size_t kMaxRegistersPerRead = 125;

// One point of the list: its conversion settings (type, range, format,
// engineering unit) as every point has them, and where the device holds it.
struct Point : PointConfig {
  std::string name;
  std::string description;
  uint32_t address = 0;  // 0-based protocol address of the (first) register
  Table table = Table::kHolding;
  std::optional<int> unit;     // from the list; otherwise the command's --unit
  WordOrder wordOrder = WordOrder::kHighFirst;
  std::size_t line = 0;        // the list's line, for messages

  std::size_t Words() const;   // 1, or 2 for a 32-bit point
};

// The raw word handed to InputSigCond32 for the register or registers read
// for `point` (one word, or two in the protocol's order on the wire): a
// 32-bit point joined in its word order, a 16-bit one by the host's register
// rule (a signed 16-bit "Lin" word sign-extended).
uint32_t RawOfRegisters(const Point& point, const uint16_t* words);

// The register words that carry `raw` for `point`, in wire order; the
// inverse of RawOfRegisters for the 16 or 32 bits a point holds.
std::vector<uint16_t> RegistersOfRaw(const Point& point, uint32_t raw);

// One read request: `count` registers of one table of one unit from `start`.
struct ReadRequest {
  int unit = 1;
  Table table = Table::kHolding;
  uint32_t start = 0;
  std::size_t count = 0;
};

// Where each point's registers come from.
struct Placement {
  std::size_t request = 0;  // index into ReadPlan::requests
  std::size_t offset = 0;   // the point's first register within that request
};

struct ReadPlan {
  std::vector<ReadRequest> requests;
  std::vector<Placement> placements;  // one per point, in the list's order
};

// Gathers the points into as few reads as possible: registers of the same
// unit and table that touch or overlap go into one request, up to
// `maxPerRead` registers; a point is never split across two requests. Points
// without a unit of their own use `defaultUnit`. Requests come sorted by unit,
// table and address.
ReadPlan PlanReads(const std::vector<Point>& points, int defaultUnit, std::size_t maxPerRead = kMaxRegistersPerRead);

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
  // The read did not reach the device: bad, communication failure.
  void MarkCommunicationFailure() { MarkFailure(kCommunicationFailure); }
  // The read failed with the low byte `low` (a bad quality: the device
  // refused the point's configuration, failed itself, or was not reached).
  void MarkFailure(uint8_t low) { word_ = static_cast<uint16_t>((word_ & 0xFF00u) | low); }
  uint16_t Word() const { return word_; }

  static constexpr uint16_t kCommunicationFailure = 0x18;

 private:
  uint16_t word_;
};

// Whether the raw word OutputSigCond32 gives for `eng` fits the point's
// register (16-bit: 0 to 65535, or -32768 to 32767 signed; 32-bit: the word,
// unsigned or signed) as the conversion works it out, before the library
// keeps the low 32 bits of its integer or the tool the low 16 bits of the
// word: "" when it fits, otherwise why not. `raw` is the library's word.
std::string RawFitProblem(const Point& point, float eng, uint32_t raw);

// One point read and conditioned through the library.
Result ConditionPoint(const Point& point, uint32_t raw, PointQuality& quality);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_POINTS_H
