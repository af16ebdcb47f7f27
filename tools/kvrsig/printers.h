// printers.h - one conversion record printed as text, CSV or JSON.
//
// The commands build records (point.h's RecordOf) and hand them to the
// printer of the form the user asked for; a printer knows nothing of where a
// record came from. In every form a field has one meaning and one spelling:
// `raw` is the 32-bit word unsigned (text shows it as the type reads it,
// with its hex; for a format the tool reads itself, the registers joined, up
// to 64 bits), `raw_signed` the same word read signed for a point that reads
// it so, `value` the engineering value.
#ifndef KVRSIG_TOOL_PRINTERS_H
#define KVRSIG_TOOL_PRINTERS_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "call.h"
#include "record.h"

namespace kvrsig_tool {

enum class OutputForm { kText, kCsv, kJson };

struct PrintOptions {
  Direction direction = Direction::kIn;
  bool bits = false;       // text: the float bit patterns as well
  bool signal = false;     // a signal range is given: CSV has a signal column
  bool rawSigned = false;  // CSV: the raw_signed column
  // Records of points read from a device (poll, write): the text columns'
  // widths, so that every line of a poll lines up.
  bool device = false;
  std::size_t nameWidth = 0;  // the widest name as text shows it
  std::size_t euWidth = 0;    // the widest engineering unit
  bool write = false;         // write: CSV has the write's columns (records carry WriteFields)
};

// The options of a write's record: the device line's, and the write's columns.
inline PrintOptions WriteOptions(PrintOptions options) {
  options.write = true;
  return options;
}

// A name (or unit) as a terminal shows it: control and non-ASCII bytes
// escaped, as text shows every name.
std::string ShownName(std::string_view name);

// The columns of poll's (and write's) CSV.
inline constexpr const char* kPollCsvHeader =
    "time,name,unit,table,address,register,raw,value,written,quality,quality_text,ua_status,ua_status_name,"
    "unix_ms,raw_signed,eu";
// And what write adds after them: what was sent.
inline constexpr const char* kWriteCsvColumns = "write_value,write_raw,write_register,forced";

class RecordPrinter {
 public:
  virtual ~RecordPrinter() = default;
  // What comes before the first record, newline included; empty for none.
  virtual std::string Header() const { return {}; }
  // One record as one line, newline included, appended to `out`.
  virtual void Append(std::string& out, const ConversionRecord& record) const = 0;
};

// One printer a form, each in a file of its own (print_text.cpp,
// print_csv.cpp, print_json.cpp).
std::unique_ptr<RecordPrinter> MakeTextPrinter(const PrintOptions& options);
std::unique_ptr<RecordPrinter> MakeCsvPrinter(const PrintOptions& options);
std::unique_ptr<RecordPrinter> MakeJsonPrinter();

inline std::unique_ptr<RecordPrinter> MakePrinter(OutputForm form, const PrintOptions& options) {
  switch (form) {
    case OutputForm::kCsv: return MakeCsvPrinter(options);
    case OutputForm::kJson: return MakeJsonPrinter();
    case OutputForm::kText: break;
  }
  return MakeTextPrinter(options);
}

// A value the tool read itself, as text and CSV show it: a number as the
// shortest decimal of its kind that reads back to it (a 64-bit integer digit
// for digit), text as it is (each form escapes it its own way).
void AppendOwnValue(std::string& out, const OwnValue& value);

// The text form of one record without its newline, for lines of its own
// (show's examples).
void AppendTextRecord(std::string& out, const PrintOptions& options, const ConversionRecord& record);

// The result alone: "50.01221 (bits 0x42480C80)", "3071 (0x00000BFF)" or
// "not written".
std::string DescribeResult(uint32_t type, uint32_t format, Direction direction, const Result& result);

// The quality word and its OPC UA status, as every text line shows them:
// "0x0056 uncertain, engineering units exceeded, high limited; OPC UA
// 0x40940600 Uncertain_EngineeringUnitsExceeded (limit High)".
void AppendQualityAndStatus(std::string& out, uint16_t quality);
std::string DescribeQualityAndStatus(uint16_t quality);

}  // namespace kvrsig_tool

#endif  // KVRSIG_TOOL_PRINTERS_H
