// convert.cpp - in, out and sweep: values from the command line or, one per
// line, from standard input, streamed through the library.
#include "convert.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "kvrsig.h"
#include "text.h"

namespace kvrsig_tool {
namespace {

constexpr std::size_t kMaxLine = 1024;       // longer standard-input lines are refused
constexpr uint64_t kMaxSweepSteps = 10000000;  // ten million rows at most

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

void Write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

bool OutputFailed() { return std::ferror(stdout) != 0; }

int FinishOutput(int status) {
  if (std::fflush(stdout) != 0 || OutputFailed()) {
    Complain(std::string("cannot write standard output: ") + std::strerror(errno));
    return kExitSystem;
  }
  return status;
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

// One typed value, parsed for its direction into the call.
bool ParseValue(Direction direction, std::string_view text, Call& call, std::string* error) {
  if (direction == Direction::kIn) {
    const auto raw = ParseRaw(text);
    if (!raw.value) {
      *error = "raw value " + Quote(text) + " " + raw.error;
      return false;
    }
    call.raw = raw.value->word;
  } else {
    const auto eng = ParseEngineering(text);
    if (!eng.value) {
      *error = "engineering value " + Quote(text) + " " + eng.error;
      return false;
    }
    call.eng = *eng.value;
  }
  return true;
}

void Convert(const Settings& s, Direction direction, const Call& call, uint64_t line, std::string& row) {
  row.clear();
  AppendRow(row, s, direction, call, Library(call), line);
  row += '\n';
  Write(row);
}

void WriteCsvHeader(const Settings& s, Direction direction) {
  if (s.csv) Write(CsvHeader(direction) + "\n");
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
  bool bad = false;
  for (uint64_t number = 1;; ++number) {
    const auto status = reader.Next(line);
    if (status == LineReader::Status::kEnd) break;
    if (status == LineReader::Status::kError) {
      Complain(std::string("cannot read standard input: ") + std::strerror(reader.ErrorNumber()));
      return kExitSystem;
    }
    if (OutputFailed()) return FinishOutput(kExitSystem);
    if (status == LineReader::Status::kTooLong) {
      Complain("line " + std::to_string(number) + ": longer than " + std::to_string(kMaxLine) + " bytes, skipped");
      bad = true;
      continue;
    }
    const std::string_view value = Trim(line);
    if (value.empty()) continue;  // blank lines carry no value
    std::string error;
    if (!ParseValue(direction, value, call, &error)) {
      Complain("line " + std::to_string(number) + ": " + error);
      bad = true;
      continue;
    }
    Convert(s, direction, call, number, row);
  }
  return FinishOutput(bad ? kExitSomeBad : kExitOk);
}

}  // namespace

void Complain(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "kvrsig: %s\n", message.c_str());
  std::fflush(stderr);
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
  const auto quality = ParseQuality(text.quality);
  if (!quality.value) {
    Complain("--quality " + Quote(text.quality) + " " + quality.error);
    return std::nullopt;
  }
  s.eguLow = *low.value;
  s.eguSpan = *span.value;
  s.quality = *quality.value;
  s.rawFormat = (text.isSigned ? RAW_SIGNED : 0u) | (text.is32Bit ? RAW_32BIT : 0u);
  s.bits = text.bits;
  s.csv = text.csv;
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

std::string CsvHeader(Direction direction) {
  return direction == Direction::kIn ? "line,raw,raw_hex,eng,eng_bits,written,quality,quality_text"
                                     : "line,eng,eng_bits,raw,raw_hex,quality,quality_text";
}

void AppendRow(std::string& out, const Settings& s, Direction direction, const Call& call, const Result& result,
               uint64_t line) {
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
    out += '"';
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
  Pad(out, value, width);
  out += "quality ";
  AppendHex(out, result.quality, 4);
  out += ' ';
  out += QualityText(result.quality);
}

int RunConvert(Direction direction, const ConversionText& options, const std::vector<std::string>& values) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  if (values.empty()) return ConvertStandardInput(*settings, direction);

  // Every value is checked before anything is written: one bad argument
  // gives its error and no results at all.
  std::vector<Call> calls;
  calls.reserve(values.size());
  for (const auto& value : values) {
    Call call = MakeCall(*settings, direction);
    std::string error;
    if (!ParseValue(direction, value, call, &error)) {
      Complain(error);
      return kExitUsage;
    }
    calls.push_back(call);
  }
  WriteCsvHeader(*settings, direction);
  std::string row;
  for (std::size_t i = 0; i < calls.size(); ++i) Convert(*settings, direction, calls[i], i + 1, row);
  return FinishOutput(kExitOk);
}

int RunSweep(Direction direction, const ConversionText& options, const std::string& from, const std::string& to,
             const std::string& stepsText) {
  const auto settings = ParseSettings(options);
  if (!settings) return kExitUsage;
  const auto steps = ParseCount(stepsText, kMaxSweepSteps);
  if (!steps.value) {
    Complain("--steps " + Quote(stepsText) + " " + steps.error);
    return kExitUsage;
  }
  const uint64_t n = *steps.value;
  Call call = MakeCall(*settings, direction);
  std::string row;

  if (direction == Direction::kIn) {
    const auto a = ParseRaw(from);
    if (!a.value) {
      Complain("--from " + Quote(from) + " " + a.error);
      return kExitUsage;
    }
    const auto b = ParseRaw(to);
    if (!b.value) {
      Complain("--to " + Quote(to) + " " + b.error);
      return kExitUsage;
    }
    // Raw values are whole counts: more steps than counts would repeat rows.
    const int64_t distance = b.value->number - a.value->number;
    const auto counts = static_cast<uint64_t>(distance < 0 ? -distance : distance);
    if (n > counts) {
      Complain("--steps " + std::to_string(n) + " is more than the " + std::to_string(counts) +
               " counts from --from " + Quote(from) + " to --to " + Quote(to));
      return kExitUsage;
    }
    WriteCsvHeader(*settings, direction);
    for (uint64_t i = 0; i <= n; ++i) {
      const int64_t offset = n == 0 ? 0 : distance * static_cast<int64_t>(i) / static_cast<int64_t>(n);
      call.raw = static_cast<uint32_t>(static_cast<uint64_t>(a.value->number + offset));
      Convert(*settings, direction, call, i + 1, row);
      if (OutputFailed()) break;
    }
    return FinishOutput(kExitOk);
  }

  const auto a = ParseEngineering(from);
  if (!a.value || !std::isfinite(*a.value)) {
    Complain("--from " + Quote(from) + " " + (a.value ? std::string("is not finite: a sweep needs finite ends") : a.error));
    return kExitUsage;
  }
  const auto b = ParseEngineering(to);
  if (!b.value || !std::isfinite(*b.value)) {
    Complain("--to " + Quote(to) + " " + (b.value ? std::string("is not finite: a sweep needs finite ends") : b.error));
    return kExitUsage;
  }
  WriteCsvHeader(*settings, direction);
  const double start = *a.value;
  const double end = *b.value;
  for (uint64_t i = 0; i <= n; ++i) {
    // Both ends exactly as typed; the points between, evenly spaced, each
    // rounded once to the float the conversion receives.
    double point = end;
    if (i < n) point = start + (end - start) * static_cast<double>(i) / static_cast<double>(n);
    call.eng = static_cast<float>(point);
    Convert(*settings, direction, call, i + 1, row);
    if (OutputFailed()) break;
  }
  return FinishOutput(kExitOk);
}

}  // namespace kvrsig_tool
