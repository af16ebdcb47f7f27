// convert.cpp - in, out and sweep: values from the command line or, one per
// line, from standard input, streamed through the library.
#include "convert.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define KVRSIG_READ _read
#define KVRSIG_ISATTY _isatty
#else
#include <unistd.h>
#define KVRSIG_READ ::read
#define KVRSIG_ISATTY ::isatty
#endif

#include "catalogue.h"
#include "host/registers.h"
#include "host/ua_status.h"
#include "kvrsig.h"
#include "output.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr std::size_t kMaxLine = 1024;       // longer standard-input lines are refused
constexpr uint64_t kMaxSweepSteps = 10000000;  // ten million rows at most
constexpr uint64_t kDefaultSweepSteps = 10;

void Pad(std::string& out, std::size_t from, std::size_t width) {
  const std::size_t used = out.size() - from;
  if (used < width) out.append(width - used, ' ');
  else out += ' ';
}

// Rows are built by appending in place: a million-line stream should cost
// no allocation per line once the row buffer has grown.
void AppendHex(std::string& out, uint64_t value, int digits) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = "0123456789ABCDEF"[value & 0xFu];
    value >>= 4;
  } while (value != 0 || n < digits);
  out += "0x";
  while (n > 0) out += buf[--n];
}

void AppendDecimal(std::string& out, int64_t value) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendShortest(std::string& out, float value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendRaw(std::string& out, uint32_t word, bool isSigned) {
  AppendDecimal(out, isSigned ? static_cast<int64_t>(static_cast<int32_t>(word)) : static_cast<int64_t>(word));
}

bool IsLinear(const Settings& s) { return s.type == SIGCOND_LIN; }
// BCD words are read in hex, digit by digit; their binary value means nothing.
bool IsBcd(const Settings& s) { return s.type == SIGCOND_3BCD || s.type == SIGCOND_4BCD; }
bool LinearSigned16(const Settings& s) { return IsLinear(s) && (s.rawFormat & RAW_SIGNED) && !(s.rawFormat & RAW_32BIT); }
bool LinearUnsigned32(const Settings& s) { return IsLinear(s) && !(s.rawFormat & RAW_SIGNED) && (s.rawFormat & RAW_32BIT); }

// The raw result in decimal as the format reads it: unsigned for "Lin"'s
// unsigned 32-bit words, signed everywhere else (the result is a signed
// 32-bit integer, and a signed 16-bit "Lin" result comes back sign-extended).
void AppendRawResult(std::string& out, const Settings& s, uint32_t word) { AppendRaw(out, word, !LinearUnsigned32(s)); }

void AppendResult(std::string& out, const Settings& s, Direction direction, const Result& result) {
  if (!result.written) {
    out += "not written";
    return;
  }
  if (direction == Direction::kIn) {
    AppendShortest(out, std::bit_cast<float>(result.bits));
    if (s.bits) {
      out += " (";
      AppendHex(out, result.bits, 8);
      out += ')';
    }
    return;
  }
  if (IsBcd(s)) {
    AppendHex(out, result.bits, 8);
    return;
  }
  AppendRawResult(out, s, result.bits);
  out += " (";
  if (LinearSigned16(s)) {
    out += "16-bit ";
    AppendHex(out, result.bits & 0xFFFFu, 4);
    out += ", word ";
  }
  AppendHex(out, result.bits, 8);
  out += ')';
}

// "0x0056 uncertain, ...; OPC UA 0x40940600 Uncertain_EngineeringUnitsExceeded"
void AppendQuality(std::string& out, uint16_t quality) {
  AppendHex(out, quality, 4);
  out += ' ';
  out += QualityText(quality);
  const uint32_t status = kvrsig::UaStatusOfQuality(quality);
  out += "; OPC UA ";
  AppendHex(out, status, 8);
  out += ' ';
  out += kvrsig::UaStatusName(status);
}

// Reads standard input in fixed blocks and hands out one line at a time, so a
// log of any length converts in constant memory. Before each block is read,
// what has been written so far is flushed: a pipeline fed slowly sees each
// result as soon as its line is complete.
class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd, kError };

  Status Next(std::string& line) {
    line.clear();
    bool any = false;
    bool tooLong = false;
    for (;;) {
      if (pos_ == len_) {
        if (eof_ || !Fill()) {
          if (error_) return Status::kError;
          if (!any) return Status::kEnd;
          return tooLong ? Status::kTooLong : Status::kLine;  // a last line without its newline
        }
      }
      any = true;
      const char* start = buffer_.data() + pos_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t chunk = newline ? static_cast<std::size_t>(newline - start) : len_ - pos_;
      if (!tooLong) {
        if (line.size() + chunk > kMaxLine) {
          tooLong = true;
          line.clear();
        } else {
          line.append(start, chunk);
        }
      }
      pos_ += chunk;
      if (newline) {
        ++pos_;
        return tooLong ? Status::kTooLong : Status::kLine;
      }
    }
  }

  int ErrorNumber() const { return errno_; }

 private:
  bool Fill() {
    std::fflush(stdout);
    for (;;) {
      const auto got = KVRSIG_READ(0, buffer_.data(), static_cast<unsigned>(buffer_.size()));
      if (got > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
      }
      if (got == 0) {
        eof_ = true;
        return false;
      }
      if (errno != EINTR) {
        error_ = true;
        errno_ = errno;
        return false;
      }
    }
  }

  std::vector<char> buffer_ = std::vector<char>(1 << 16);
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  bool error_ = false;
  int errno_ = 0;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void Convert(const Settings& s, Direction direction, const Call& call, uint64_t line, std::string& row,
             std::optional<float> signal = std::nullopt) {
  row.clear();
  AppendRow(row, s, direction, call, Library(call), line, signal);
  if (!s.json) row += '\n';
  Write(row);
}

void WriteCsvHeader(const Settings& s, Direction direction) {
  if (s.csv) Write(CsvHeader(s, direction) + "\n");
}

int ConvertStandardInput(const Settings& s, Direction direction) {
  if (KVRSIG_ISATTY(0)) {
    Complain(std::string("reading ") + (direction == Direction::kIn ? "raw" : "engineering") +
             " values from standard input, one per line; end with Ctrl-D");
  }
  WriteCsvHeader(s, direction);
  LineReader reader;
  std::string line;
  std::string row;
  Call call = MakeCall(s, direction);
  float signal = 0.0f;
  bool bad = false;
  for (uint64_t number = 1;; ++number) {
    const auto status = reader.Next(line);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      Complain(std::string("cannot read standard input: ") + std::strerror(reader.ErrorNumber()));
      return kExitSystem;
    }
    if (OutputFailed()) return FinishOutput(kExitSystem);
    std::string error;
    if (status == LineReader::Status::kTooLong) {
      error = "longer than " + std::to_string(kMaxLine) + " bytes, skipped";
    } else {
      const std::string_view value = Trim(line);
      if (value.empty()) continue;  // blank lines carry no value
      ParseValue(s, direction, value, call, &error, &signal);
    }
    if (!error.empty()) {
      // With --json the bad line has its object in the stream, in its place.
      if (s.json) {
        row.clear();
        AppendJsonLineError(row, number, error);
        Write(row);
      } else {
        Complain("line " + std::to_string(number) + ": " + error);
      }
      bad = true;
      continue;
    }
    Convert(s, direction, call, number, row, signal);
  }
  return FinishOutput(bad ? kExitSomeBad : kExitOk);
}

}  // namespace

void Complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "kvrsig: %s\n", message.c_str());
  std::fflush(stderr);
}

Parsed<SignalRange> ParseRangeText(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
    return {std::nullopt, "is not a range LO:HI (two numbers and one colon, as in 4:20)"};
  }
  const auto low = ParseEngineering(text.substr(0, colon));
  if (!low.value) return {std::nullopt, "has a low end " + Quote(text.substr(0, colon)) + " that " + low.error};
  const auto high = ParseEngineering(text.substr(colon + 1));
  if (!high.value) return {std::nullopt, "has a high end " + Quote(text.substr(colon + 1)) + " that " + high.error};
  if (!std::isfinite(*low.value) || !std::isfinite(*high.value)) {
    return {std::nullopt, "has an end that is not finite: a range needs finite ends"};
  }
  return {SignalRange{*low.value, *high.value}, {}};
}

std::optional<Settings> ParseSettings(const ConversionText& text) {
  Settings s;
  const auto type = ResolveType(text.type);
  if (!type.value) {
    Complain("conditioning type " + Quote(text.type) + " " + type.error);
    return std::nullopt;
  }
  s.type = *type.value;
  const auto row = Display(s.type);
  if (!row) {
    Complain("the library has no row " + std::to_string(s.type) + " in its catalogue");
    return std::nullopt;
  }
  s.code = row->code;
  s.description = row->description;

  if (!text.range.empty()) {
    const auto range = ParseRangeText(text.range);
    if (!range.value) {
      Complain("--range " + Quote(text.range) + " " + range.error);
      return std::nullopt;
    }
    // The span is the distance between the ends, rounded once to float32.
    const double span = static_cast<double>(range.value->high) - static_cast<double>(range.value->low);
    if (!(std::fabs(span) <= static_cast<double>(std::numeric_limits<float>::max()))) {
      Complain("--range " + Quote(text.range) + " spans more than the largest float (3.4028235e+38)");
      return std::nullopt;
    }
    s.eguLow = range.value->low;
    s.eguSpan = static_cast<float>(span);
  } else {
    const auto low = ParseEngineering(text.low);
    if (!low.value) {
      Complain("--low " + Quote(text.low) + " " + low.error);
      return std::nullopt;
    }
    const auto span = ParseEngineering(text.span);
    if (!span.value) {
      Complain("--span " + Quote(text.span) + " " + span.error);
      return std::nullopt;
    }
    s.eguLow = *low.value;
    s.eguSpan = *span.value;
  }
  if (!text.signal.empty()) {
    const auto signal = ParseRangeText(text.signal);
    if (!signal.value) {
      Complain("--signal " + Quote(text.signal) + " " + signal.error);
      return std::nullopt;
    }
    if (signal.value->low == signal.value->high) {
      Complain("--signal " + Quote(text.signal) + " has equal ends: a signal range needs two different ends");
      return std::nullopt;
    }
    s.signal = *signal.value;
  }
  const auto quality = ParseQuality(text.quality);
  if (!quality.value) {
    Complain("--quality " + Quote(text.quality) + " " + quality.error);
    return std::nullopt;
  }
  s.quality = *quality.value;
  s.rawFormat = (text.isSigned ? RAW_SIGNED : 0u) | (text.is32Bit ? RAW_32BIT : 0u);
  s.signExtend = !text.noSignExtend;
  s.bits = text.bits;
  s.csv = text.csv;
  s.json = text.json;
  return s;
}

Call MakeCall(const Settings& s, Direction direction) {
  Call call;
  call.direction = direction;
  call.type = s.type;
  call.eguLow = s.eguLow;
  call.eguSpan = s.eguSpan;
  call.rawFormat = s.rawFormat;
  call.quality = s.quality;
  return call;
}

float EngineeringOfSignal(const Settings& s, float signal) {
  const double lo = s.signal->low, hi = s.signal->high;
  return static_cast<float>(static_cast<double>(s.eguLow) +
                            (static_cast<double>(signal) - lo) / (hi - lo) * static_cast<double>(s.eguSpan));
}

float SignalOfEngineering(const Settings& s, float eng) {
  const double lo = s.signal->low, hi = s.signal->high;
  return static_cast<float>(lo + (static_cast<double>(eng) - static_cast<double>(s.eguLow)) /
                                     static_cast<double>(s.eguSpan) * (hi - lo));
}

bool ParseValue(const Settings& s, Direction direction, std::string_view text, Call& call, std::string* error,
                float* signal) {
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(text);
    if (!raw.value) {
      *error = "raw value " + Quote(text) + " " + raw.error;
      return false;
    }
    call.raw = s.signExtend ? kvrsig::RawWordOfRegister(s.type, s.rawFormat, raw.value->word) : raw.value->word;
  } else {
    const auto eng = ParseEngineering(text);
    if (!eng.value) {
      *error = (s.signal ? "signal value " : "engineering value ") + Quote(text) + " " + eng.error;
      return false;
    }
    call.eng = s.signal ? EngineeringOfSignal(s, *eng.value) : *eng.value;
    if (signal) *signal = *eng.value;
  }
  return true;
}

bool ReadsRawSigned(const Settings& s) {
  if (s.type == SIGCOND_NONE || IsLinear(s)) return (s.rawFormat & RAW_SIGNED) != 0;
  const TypeFacts* facts = Facts(s.type);
  return facts && facts->readsSigned;
}

std::string DescribeResult(const Settings& s, Direction direction, const Result& result) {
  std::string out;
  AppendResult(out, s, direction, result);
  return out;
}

std::string DescribeQualityAndStatus(uint16_t quality) {
  std::string out;
  AppendQuality(out, quality);
  return out;
}

std::string CsvHeader(const Settings& s, Direction direction) {
  std::string header = direction == Direction::kIn ? "line,raw,raw_hex,eng,eng_bits,written,quality,quality_text"
                                                   : "line,eng,eng_bits,raw,raw_hex,quality,quality_text";
  header += ",ua_status,ua_status_name";
  if (s.signal) header += ",signal";
  return header;
}

ConversionRecord RecordOf(const Settings& s, const Call& call, const Result& result, uint64_t line,
                          std::optional<float> signal) {
  ConversionRecord r;
  r.line = line;
  r.direction = call.direction;
  r.type = s.type;
  r.code = s.code;
  r.low = s.eguLow;
  r.span = s.eguSpan;
  r.format = s.rawFormat;
  r.rawIn = call.raw;
  r.valueIn = call.eng;
  r.result = result;
  if (s.signal) {
    if (call.direction == Direction::kOut) {
      if (signal) r.signal = *signal;
    } else if (result.written) {
      r.signal = SignalOfEngineering(s, std::bit_cast<float>(result.bits));
    }
  }
  return r;
}

void AppendRow(std::string& out, const Settings& s, Direction direction, const Call& call, const Result& result,
               uint64_t line, std::optional<float> signal) {
  if (s.json) {
    JsonObject object(out);
    AddConversionFields(object, RecordOf(s, call, result, line, signal));
    object.End();
    return;
  }
  if (s.csv) {
    AppendDecimal(out, static_cast<int64_t>(line));
    out += ',';
    if (direction == Direction::kIn) {
      AppendRaw(out, call.raw, ReadsRawSigned(s));
      out += ',';
      AppendHex(out, call.raw, 8);
      out += ',';
      if (result.written) {
        AppendShortest(out, std::bit_cast<float>(result.bits));
        out += ',';
        AppendHex(out, result.bits, 8);
        out += ",yes,";
      } else {
        out += ",,no,";
      }
    } else {
      AppendShortest(out, call.eng);
      out += ',';
      AppendHex(out, std::bit_cast<uint32_t>(call.eng), 8);
      out += ',';
      if (result.written) {
        AppendRawResult(out, s, result.bits);
        out += ',';
        AppendHex(out, result.bits, 8);
      } else {
        out += ',';
      }
      out += ',';
    }
    AppendHex(out, result.quality, 4);
    out += ",\"";
    out += QualityText(result.quality);
    out += "\",";
    const uint32_t status = kvrsig::UaStatusOfQuality(result.quality);
    AppendHex(out, status, 8);
    out += ',';
    out += kvrsig::UaStatusName(status);
    if (s.signal) {
      out += ',';
      if (direction == Direction::kOut) {
        if (signal) AppendShortest(out, *signal);
      } else if (result.written) {
        AppendShortest(out, SignalOfEngineering(s, std::bit_cast<float>(result.bits)));
      }
    }
    return;
  }

  const std::size_t start = out.size();
  std::size_t width = 0;
  if (direction == Direction::kIn) {
    if (!IsBcd(s)) {
      AppendRaw(out, call.raw, ReadsRawSigned(s));
      out += " (";
    }
    AppendHex(out, call.raw, 8);
    if (!IsBcd(s)) out += ')';
    Pad(out, start, 24);
    width = s.bits ? 26 : 14;
  } else {
    if (s.signal && signal) {
      out += "signal ";
      AppendShortest(out, *signal);
      out += " = ";
    }
    AppendShortest(out, call.eng);
    if (s.bits) {
      out += " (";
      AppendHex(out, std::bit_cast<uint32_t>(call.eng), 8);
      out += ')';
    }
    Pad(out, start, s.bits ? 28 : 16);
    width = LinearSigned16(s) ? 38 : 24;
  }
  out += "-> ";
  const std::size_t value = out.size();
  AppendResult(out, s, direction, result);
  if (!result.written && direction == Direction::kIn) out += " (result left as it was)";
  if (direction == Direction::kIn && s.signal && result.written) {
    out += " = signal ";
    AppendShortest(out, SignalOfEngineering(s, std::bit_cast<float>(result.bits)));
  }
  Pad(out, value, width);
  out += "quality ";
  AppendQuality(out, result.quality);
}

std::optional<RawScale> ScaleOf(const Settings& s) {
  const TypeFacts* f = Facts(s.type);
  switch (f->family) {
    case Family::kNone:
      return std::nullopt;
    case Family::kLinear: {
      const bool is32 = (s.rawFormat & RAW_32BIT) != 0;
      if (s.rawFormat & RAW_SIGNED) return is32 ? RawScale{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()} : RawScale{-32768, 32767};
      return is32 ? RawScale{0, std::numeric_limits<uint32_t>::max()} : RawScale{0, 65535};
    }
    case Family::kLiveZero:
      return RawScale{static_cast<int64_t>(f->liveZero), static_cast<int64_t>(f->fullScale)};
    case Family::kBcd:
      return f->digits == 4 ? RawScale{0, 0x9999} : RawScale{0, 0x999};
    default:
      return RawScale{0, static_cast<int64_t>(f->fullScale)};
  }
}

std::optional<double> CountWorth(const Settings& s, uint32_t raw) {
  const TypeFacts* f = Facts(s.type);
  const double span = s.eguSpan;
  switch (f->family) {
    case Family::kNone:
      return std::nullopt;
    case Family::kLinear:
      return span / ((s.rawFormat & RAW_32BIT) ? 4294967296.0 : 65535.0);
    case Family::kLiveZero:
      return span / (kLiveZeroShare * f->fullScale);
    case Family::kSquareRoot: {
      // The slope of the root between this count and the next one.
      const double r = static_cast<double>(static_cast<int32_t>(raw) < 0 ? 0 : static_cast<int32_t>(raw));
      return span * (std::sqrt((r + 1.0) / f->fullScale) - std::sqrt(r / f->fullScale));
    }
    default:
      return span / f->fullScale;
  }
}

int RunConvert(Direction direction, const ConversionText& options, const std::vector<std::string>& values) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  if (values.empty()) return ConvertStandardInput(*settings, direction);

  // Every value is checked before anything is written: one bad argument
  // gives its error and no results at all.
  std::vector<Call> calls;
  std::vector<float> signals;
  calls.reserve(values.size());
  for (const auto& value : values) {
    Call call = MakeCall(*settings, direction);
    float signal = 0.0f;
    std::string error;
    if (!ParseValue(*settings, direction, value, call, &error, &signal)) {
      Complain(error);
      return kExitUsage;
    }
    calls.push_back(call);
    signals.push_back(signal);
  }
  WriteCsvHeader(*settings, direction);
  std::string row;
  for (std::size_t i = 0; i < calls.size(); ++i) Convert(*settings, direction, calls[i], i + 1, row, signals[i]);
  return FinishOutput(kExitOk);
}

namespace {

uint32_t BcdOf(int64_t number) {
  uint32_t word = 0;
  for (int shift = 0; number > 0; shift += 4, number /= 10) word |= static_cast<uint32_t>(number % 10) << shift;
  return word;
}

}  // namespace

int RunSweep(Direction direction, const ConversionText& options, const SweepText& text) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  const Settings& s = *settings;
  std::optional<uint64_t> steps;
  if (!text.steps.empty()) {
    const auto parsed = ParseCount(text.steps, kMaxSweepSteps);
    if (!parsed.value) {
      Complain("--steps " + Quote(text.steps) + " " + parsed.error);
      return kExitUsage;
    }
    steps = parsed.value;
  }
  Call call = MakeCall(s, direction);
  std::string row;

  if (direction == Direction::kIn) {
    // By default the whole raw scale of the type in its format; a BCD scale
    // is walked in decimal, so that every row is a valid BCD word.
    const auto scale = ScaleOf(s);
    if (!scale && (text.from.empty() || text.to.empty())) {
      Complain("sweep: " + s.code + " has no raw scale of its own: give --from and --to");
      return kExitUsage;
    }
    const bool decimalBcd = IsBcd(s) && text.from.empty() && text.to.empty();
    int64_t a = 0, b = 0;
    if (decimalBcd) {
      b = static_cast<int64_t>(Facts(s.type)->fullScale);
    } else {
      a = scale ? scale->first : 0;
      b = scale ? scale->last : 0;
    }
    if (!text.from.empty()) {
      const auto parsed = ParseRaw(text.from);
      if (!parsed.value) {
        Complain("--from " + Quote(text.from) + " " + parsed.error);
        return kExitUsage;
      }
      a = parsed.value->number;
    }
    if (!text.to.empty()) {
      const auto parsed = ParseRaw(text.to);
      if (!parsed.value) {
        Complain("--to " + Quote(text.to) + " " + parsed.error);
        return kExitUsage;
      }
      b = parsed.value->number;
    }
    // Raw values are whole counts: more steps than counts would repeat rows.
    const int64_t distance = b - a;
    const auto counts = static_cast<uint64_t>(distance < 0 ? -distance : distance);
    uint64_t n = steps ? *steps : std::min<uint64_t>(kDefaultSweepSteps, counts);
    if (n > counts) {
      Complain("--steps " + std::to_string(n) + " is more than the " + std::to_string(counts) + " counts from " +
               std::to_string(a) + " to " + std::to_string(b));
      return kExitUsage;
    }
    WriteCsvHeader(s, direction);
    for (uint64_t i = 0; i <= n; ++i) {
      const int64_t offset = n == 0 ? 0 : distance * static_cast<int64_t>(i) / static_cast<int64_t>(n);
      const int64_t number = a + offset;
      call.raw = decimalBcd ? BcdOf(number) : static_cast<uint32_t>(static_cast<uint64_t>(number));
      if (s.signExtend) call.raw = kvrsig::RawWordOfRegister(s.type, s.rawFormat, call.raw);
      Convert(s, direction, call, i + 1, row);
      if (OutputFailed()) break;
    }
    return FinishOutput(kExitOk);
  }

  // By default the point's whole range, eguLow to eguLow + eguSpan (or the
  // signal range with --signal).
  double start = s.signal ? s.signal->low : s.eguLow;
  double end = s.signal ? s.signal->high
                        : static_cast<float>(static_cast<double>(s.eguLow) + static_cast<double>(s.eguSpan));
  if (!text.from.empty()) {
    const auto a = ParseEngineering(text.from);
    if (!a.value || !std::isfinite(*a.value)) {
      Complain("--from " + Quote(text.from) + " " +
               (a.value ? std::string("is not finite: a sweep needs finite ends") : a.error));
      return kExitUsage;
    }
    start = *a.value;
  }
  if (!text.to.empty()) {
    const auto b = ParseEngineering(text.to);
    if (!b.value || !std::isfinite(*b.value)) {
      Complain("--to " + Quote(text.to) + " " + (b.value ? std::string("is not finite: a sweep needs finite ends") : b.error));
      return kExitUsage;
    }
    end = *b.value;
  }
  if (!std::isfinite(start) || !std::isfinite(end)) {
    Complain("sweep: the point's range " + Shortest(static_cast<float>(start)) + " to " +
             Shortest(static_cast<float>(end)) + " is not finite: give --from and --to");
    return kExitUsage;
  }
  const uint64_t n = steps ? *steps : kDefaultSweepSteps;
  WriteCsvHeader(s, direction);
  for (uint64_t i = 0; i <= n; ++i) {
    // Both ends exactly as given; the points between, evenly spaced, each
    // rounded once to the float the conversion receives.
    double point = end;
    if (i < n) point = start + (end - start) * static_cast<double>(i) / static_cast<double>(n);
    const auto value = static_cast<float>(point);
    call.eng = s.signal ? EngineeringOfSignal(s, value) : value;
    Convert(s, direction, call, i + 1, row, value);
    if (OutputFailed()) break;
  }
  return FinishOutput(kExitOk);
}

}  // namespace kvrsig_tool
