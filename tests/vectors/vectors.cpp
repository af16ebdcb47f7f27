// vectors.cpp - golden vectors: every conversion result a build gives, as
// bit patterns, so that any two targets can be compared bit for bit.
//
//   kvrsig-vectors generate LIBRARY OUT.csv      record what LIBRARY gives
//   kvrsig-vectors check LIBRARY FILE.csv [--write ACTUAL.csv]
//
// The library is loaded by path as a host loads it. One line per call:
//
//   direction,type,code,egu_low,egu_span,value,raw_format,quality_in,result,quality_out,group
//
// egu_low, egu_span and (output direction) the engineering value are float
// bit patterns; value is the raw word in the input direction; result is the
// float's bit pattern (input) or the raw word (output), or "untouched" when
// the call left the caller's result location as it was. All in hex.
//
// A NaN result matches any NaN: its sign and payload differ between CPUs
// and compilers, and no host can rely on them.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host_library.h"

namespace {

struct Vector {
  bool output = false;
  uint32_t type = 0;
  uint32_t low = 0, span = 0;  // float bits
  uint32_t value = 0;          // raw word (input) or float bits (output)
  uint32_t format = 0;
  uint16_t qualityIn = 0;
  bool untouched = false;
  uint32_t result = 0;
  uint16_t qualityOut = 0;
  std::string group;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }
bool IsNaNBits(uint32_t u) { return (u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0; }

// Calls the library twice over two different sentinels in the result
// location: both surviving means the call did not write it.
void Run(const kvrsig_host::Library& lib, Vector* v) {
  const kvrsig_host::TwoRuns runs =
      v->output ? kvrsig_host::OutputTwice(lib.output, v->type, Float(v->low), Float(v->span), Float(v->value),
                                           v->format, v->qualityIn)
                : kvrsig_host::InputTwice(lib.input, v->type, Float(v->low), Float(v->span), v->value, v->format,
                                          v->qualityIn);
  v->untouched = runs.untouched;
  v->result = runs.untouched ? 0 : runs.bits[0];
  v->qualityOut = runs.quality[0];
}

std::string CodeOf(const kvrsig_host::Library& lib, uint32_t type) {
  char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
  uint32_t codeLen = sizeof code, descLen = sizeof desc;
  if (lib.display(type, code, &codeLen, desc, &descLen) != SC_OK) return "-";
  return code;
}

void WriteLine(std::FILE* out, const kvrsig_host::Library& lib, const Vector& v) {
  char result[16];
  if (v.untouched) {
    std::snprintf(result, sizeof result, "untouched");
  } else {
    std::snprintf(result, sizeof result, "%08" PRIX32, v.result);
  }
  std::fprintf(out, "%s,%" PRIu32 ",%s,%08" PRIX32 ",%08" PRIX32 ",%08" PRIX32 ",%08" PRIX32
                    ",%04X,%s,%04X,%s\n",
               v.output ? "out" : "in", v.type, CodeOf(lib, v.type).c_str(), v.low, v.span,
               v.value, v.format, static_cast<unsigned>(v.qualityIn), result,
               static_cast<unsigned>(v.qualityOut), v.group.c_str());
}

const char kHeader[] =
    "direction,type,code,egu_low,egu_span,value,raw_format,quality_in,result,quality_out,group";

// ---------------------------------------------------------------------------
// Generation: inputs chosen at the places where the rules change, the
// results taken from the library.

constexpr uint32_t kUnknownTypes[] = {21u, 22u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};

// The count that stands for eguLow + eguSpan in the output direction's
// linear step, per type; "Lin" depends on the word width.
double FullScale(uint32_t type, uint32_t format) {
  switch (type) {
    case SIGCOND_NONE: return 1.0;
    case SIGCOND_12BN: case SIGCOND_12AL: case SIGCOND_12CL: case SIGCOND_LZ12:
    case SIGCOND_SQ12: return 4095.0;
    case SIGCOND_15BN: case SIGCOND_15AL: case SIGCOND_15RN: case SIGCOND_LZ15:
    case SIGCOND_SQ15: return 32767.0;
    case SIGCOND_LIN: return (format & RAW_32BIT) != 0 ? 4294967296.0 : 65535.0;
    case SIGCOND_3BCD: return 999.0;
    case SIGCOND_4BCD: case SIGCOND_REG: return 9999.0;
    case SIGCOND_13BN: case SIGCOND_13AL: return 8191.0;
    case SIGCOND_8BN: case SIGCOND_8AL: return 255.0;
    case SIGCOND_LVZ: case SIGCOND_SQR: return 4000.0;
    default: return 100.0;
  }
}

// Raw words that sit on a boundary of some type: every single bit, the
// masks, the sign bits, the float rounding points, and each scale's ends.
std::vector<uint32_t> RawBoundaries() {
  std::set<uint32_t> words = {0u,          1u,          2u,          3u,
                              0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu,
                              0xFFFFFFFEu, 16777215u,   16777216u,   16777217u,
                              16777218u,   16777219u,   0xFFFFFF7Fu, 0xFFFFFF80u,
                              0xFFFF7FFFu, 0xFFFF8000u, 0xFFFF8001u, 0xFFFFF000u,
                              0xFFFFEFFFu, 0x7FFFu,     0x8000u,     0x8001u,
                              0xFFFFu,     0x10000u,    0x17FFFu,    0x18000u,
                              2048u,       1234u,       5000u,       10000u};
  for (int k = 0; k < 32; ++k) {
    const uint32_t bit = 1u << k;
    words.insert({bit, bit - 1, bit + 1, ~bit});
  }
  for (uint32_t n : {255u, 999u, 4000u, 4095u, 8191u, 9999u, 32767u, 65535u}) {
    words.insert({n - 1, n, n + 1, n / 2, n / 4, n / 4 + 1, 2 * n, 4 * n});
  }
  for (uint32_t z : {800u, 819u, 6553u}) words.insert({z - 1, z, z + 1});
  words.insert({2400u, 2457u, 19660u, 32766u, 1000u, 1023u, 3999u, 4001u});
  return {words.begin(), words.end()};
}

// Packed BCD words: each digit position holding each nibble, among zeros
// and among nines, and words with bits above the digits.
std::vector<uint32_t> BcdWords() {
  std::set<uint32_t> words = {0x1234u, 0x0123u, 0x0999u, 0x099Au, 0x09A0u, 0x0A00u,
                              0xFFFFF999u, 0x99999u, 0x5000u, 0x0500u, 0xA000u, 0x999Au,
                              0x9999u, 0x0001u, 0xFFFF9999u, 0x12345678u};
  for (int k = 0; k < 4; ++k) {
    for (uint32_t nibble = 0; nibble < 16; ++nibble) {
      words.insert(nibble << (4 * k));
      words.insert((0x9999u & ~(0xFu << (4 * k))) | (nibble << (4 * k)));
    }
  }
  return {words.begin(), words.end()};
}

// Engineering values with known meaning whatever the range: zeros, the
// rounding idiom's halves, wrap points, the 64-bit limit, infinities, NaNs,
// subnormals and the largest floats.
std::vector<uint32_t> SpecialFloats() {
  std::vector<uint32_t> bits = {
      0x00000000u, 0x80000000u,                             // +0, -0
      0x7F800000u, 0xFF800000u,                             // infinities
      0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FFFFFFFu,   // NaNs, signalling too
      0x7F7FFFFFu, 0xFF7FFFFFu, 0x00800000u, 0x80800000u,   // largest, smallest normal
      0x00000001u, 0x80000001u, 0x007FFFFFu,                // subnormals
      0x3AC80190u,                                          // just below half a count at 0..100
  };
  for (float f : {0.5f, -0.5f, -0.7f, -1.2f, -1.4f, -1.5f, -1.7f, -2.0f, -2.5f, -3.0f, 2.5f,
                  2.9999f, 100.4f, 100.5f, 4095.5f, 5000.0f, 1048576.0f, 3e9f, 5e9f, 1e19f,
                  -1e19f, 9.2233715e18f, 9.223373e18f, -9.223373e18f, 12.34f, 99.9f, 99.99999f,
                  100.06f, 100.001f, -0.001f, -0.002f, -0.003f, 200.0f, 3e8f, 1e20f, -0.01f,
                  -0.015f, -0.15f, -0.2f, -0.02f, 150.0f, -25.0f, -100.0f, 1000.0f, 12.0f,
                  3.0f, 25.0f, 40000.0f, 50.0f, 75.0f, 100.0f, 1.0f, -1.0f, 4294967296.0f,
                  2147483648.0f, -2147483648.0f, 16777217.0f}) {
    bits.push_back(Bits(f));
  }
  return bits;
}

// Engineering values around the counts where an output's rounding or
// limits change, for the range (low, span) on a scale of fullScale counts.
std::vector<uint32_t> ScaledFloats(float low, float span, double fullScale) {
  std::set<uint32_t> bits;
  const double n = fullScale;
  const double counts[] = {0, 1, 2, std::floor(n / 4), std::floor(n / 2), n - 1, n, n + 1, 2 * n,
                           -1, -2, -3, -100, 999, 1000, 1024, 9999, 10000, 800, 819, 6553};
  const double fractions[] = {0.0, 0.5, -0.5, 0.25, -0.7, 0.49999};
  for (double c : counts) {
    for (double f : fractions) {
      const float eng = static_cast<float>(low + (c + f) / n * span);
      if (!std::isfinite(eng)) continue;
      bits.insert(Bits(eng));
      if (f == 0.5 || f == -0.5) {
        bits.insert(Bits(std::nextafter(eng, std::numeric_limits<float>::infinity())));
        bits.insert(Bits(std::nextafter(eng, -std::numeric_limits<float>::infinity())));
      }
    }
  }
  return {bits.begin(), bits.end()};
}

struct Range {
  float low, span;
};

class Generator {
 public:
  explicit Generator(const kvrsig_host::Library& lib) : lib_(lib) {}

  void Input(uint32_t type, Range r, uint32_t raw, uint32_t format, const char* group) {
    Vector v;
    v.type = type;
    v.low = Bits(r.low);
    v.span = Bits(r.span);
    v.value = raw;
    v.format = format;
    v.qualityIn = NextQuality();
    v.group = group;
    Add(v);
  }
  void Output(uint32_t type, Range r, uint32_t engBits, uint32_t format, const char* group) {
    Vector v;
    v.output = true;
    v.type = type;
    v.low = Bits(r.low);
    v.span = Bits(r.span);
    v.value = engBits;
    v.format = format;
    v.qualityIn = NextQuality();
    v.group = group;
    Add(v);
  }
  const std::vector<Vector>& vectors() const { return vectors_; }

  // Formats a type is tried with: "None" and "Lin" read the format, so all
  // four (with ignored bits set in some); every other type must ignore it.
  std::vector<uint32_t> Formats(uint32_t type) {
    if (type == SIGCOND_NONE || type == SIGCOND_LIN) {
      return {0u, RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT};
    }
    static const uint32_t others[] = {0u, 0x3FFFFFFFu, RAW_SIGNED | RAW_32BIT, RAW_SIGNED};
    return {others[formatTurn_++ % 4]};
  }

 private:
  // The caller's word varies from call to call: high bytes to keep, limit
  // and substatus bits to keep or clear.
  uint16_t NextQuality() {
    static const uint16_t words[] = {0x0000, 0x1234, 0xAB57, 0x00C3, 0xFF3F,
                                     0x120C, 0xAB03, 0x1203, 0x8001, 0xFFFF};
    return words[qualityTurn_++ % 10];
  }
  void Add(Vector v) {
    Run(lib_, &v);
    vectors_.push_back(v);
  }

  const kvrsig_host::Library& lib_;
  std::vector<Vector> vectors_;
  unsigned qualityTurn_ = 0;
  unsigned formatTurn_ = 0;
};

std::vector<Vector> Generate(const kvrsig_host::Library& lib) {
  Generator gen(lib);
  const std::vector<uint32_t> raws = RawBoundaries();
  const std::vector<uint32_t> bcd = BcdWords();
  const std::vector<uint32_t> specials = SpecialFloats();

  // Known types over the main ranges: counts equal engineering values, the
  // usual 0..100, and a reversed span.
  for (uint32_t type = 0; type < SIGCOND_COUNT; ++type) {
    for (uint32_t format : gen.Formats(type)) {
      const double n = FullScale(type, format);
      const Range ranges[] = {{0.0f, static_cast<float>(n)}, {0.0f, 100.0f}, {100.0f, -100.0f}};
      for (const Range& r : ranges) {
        // Alternate formats within a type that ignores them.
        const auto pick = [&]() { return type == SIGCOND_NONE || type == SIGCOND_LIN
                                             ? format : gen.Formats(type)[0]; };
        for (uint32_t raw : raws) gen.Input(type, r, raw, pick(), "boundary");
        if (type == SIGCOND_3BCD || type == SIGCOND_4BCD) {
          for (uint32_t raw : bcd) gen.Input(type, r, raw, pick(), "bcd-digit");
        }
        for (uint32_t eng : ScaledFloats(r.low, r.span, n)) gen.Output(type, r, eng, pick(), "scale");
        for (uint32_t eng : specials) gen.Output(type, r, eng, pick(), "special-value");
      }
    }
  }

  // Unusual ranges: zero, negative zero, tiny, huge and non-finite ends.
  const Range oddRanges[] = {
      {4.0f, 16.0f},          {7.0f, 0.0f},           {7.0f, -0.0f},
      {-50.0f, 200.0f},       {-0.0f, 100.0f},        {Float(0x7FC00000u), 100.0f},
      {0.0f, Float(0x7FC00000u)}, {0.0f, Float(0x7F800000u)}, {0.0f, Float(0xFF800000u)},
      {Float(0x7F800000u), 100.0f}, {0.0f, Float(0x00000001u)}, {1e30f, 1e38f},
      {0.0f, Float(0x7F7FFFFFu)}, {Float(0xFF7FFFFFu), Float(0x7F7FFFFFu)}, {1e-3f, 1e6f}};
  const uint32_t oddRaws[] = {0u,     1u,     255u,   256u,   800u,        819u,    2048u,
                              2400u,  4000u,  4095u,  4096u,  6553u,       8191u,   9999u,
                              0x999u, 0x99Au, 0x9999u, 0x7FFFu, 0x8000u,   0xFFFFu, 0x10000u,
                              32766u, 32767u, 16777217u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
  const float oddEngs[] = {0.0f, -0.0f, 0.5f, 1.0f, 3.0f, 4.0f, 7.0f, 12.0f, 20.0f, 25.0f, 50.0f,
                           99.9f, 100.0f, 150.0f, -1.5f, -2.5f, -100.0f, 1e10f, -1e10f, 1e30f};
  for (uint32_t type = 0; type < SIGCOND_COUNT; ++type) {
    for (const Range& r : oddRanges) {
      for (uint32_t format : gen.Formats(type)) {
        for (uint32_t raw : oddRaws) gen.Input(type, r, raw, format, "range");
        for (float eng : oddEngs) gen.Output(type, r, Bits(eng), format, "range");
        for (uint32_t eng : {0x7FC00000u, 0x7F800000u, 0xFF800000u, 0x00000001u}) {
          gen.Output(type, r, eng, format, "range");
        }
      }
    }
  }
  // Unknown types refuse every value with the result untouched.
  for (uint32_t type : kUnknownTypes) {
    for (const Range& r : {Range{0.0f, 100.0f}, Range{7.0f, 0.0f}, Range{0.0f, Float(0x7FC00000u)}}) {
      for (uint32_t raw : oddRaws) gen.Input(type, r, raw, gen.Formats(type)[0], "unknown-type");
      for (uint32_t eng : specials) gen.Output(type, r, eng, gen.Formats(type)[0], "unknown-type");
    }
  }

  // A seeded random sample. mt19937's sequence is fixed by the C++
  // standard; only its raw output is used, so the sample is the same on
  // every compiler.
  std::mt19937 engine(20261222u);
  const auto rng = [&engine]() { return static_cast<uint32_t>(engine()); };
  const auto unit = [&rng]() { return static_cast<double>(rng() >> 8) * 0x1p-24; };
  for (int i = 0; i < 12000; ++i) {
    const uint32_t pick = rng() % 25;
    const uint32_t type = pick < SIGCOND_COUNT ? pick : kUnknownTypes[pick - SIGCOND_COUNT];
    const uint32_t format = rng();
    const double n = FullScale(type, format);
    Range r;
    switch (rng() % 4) {
      case 0: r = {static_cast<float>(std::floor(unit() * 200.0 - 100.0)),
                   static_cast<float>(std::floor(unit() * 2000.0 - 1000.0))}; break;
      case 1: r = {Float(rng()), Float(rng())}; break;
      case 2: r = {0.0f, static_cast<float>(n)}; break;
      default: r = {static_cast<float>(unit() * 10.0 - 5.0), static_cast<float>(unit() * 1000.0)};
    }
    if ((i & 1) == 0) {
      uint32_t raw;
      switch (rng() % 3) {
        case 0: raw = rng(); break;
        case 1: raw = static_cast<uint32_t>(unit() * 2.0 * std::min(n, 65536.0)); break;
        default: raw = rng() & 0xFFFFu;
      }
      gen.Input(type, r, raw, format, "random");
    } else {
      uint32_t eng;
      if (rng() % 3 == 0) {
        eng = rng();
      } else {
        eng = Bits(static_cast<float>(r.low + (unit() * 1.5 - 0.25) * r.span));
      }
      gen.Output(type, r, eng, format, "random");
    }
  }
  return gen.vectors();
}

// ---------------------------------------------------------------------------
// Reading and checking a vector file.

bool ParseHex32(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool ParseLine(const std::string& line, Vector* v) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 11) return false;
  if (fields[0] != "in" && fields[0] != "out") return false;
  v->output = fields[0] == "out";
  char* end = nullptr;
  const unsigned long type = std::strtoul(fields[1].c_str(), &end, 10);
  if (fields[1].empty() || *end != '\0') return false;
  v->type = static_cast<uint32_t>(type);
  uint32_t qin = 0, qout = 0;
  if (!ParseHex32(fields[3], &v->low) || !ParseHex32(fields[4], &v->span) ||
      !ParseHex32(fields[5], &v->value) || !ParseHex32(fields[6], &v->format) ||
      !ParseHex32(fields[7], &qin) || !ParseHex32(fields[9], &qout) || qin > 0xFFFF ||
      qout > 0xFFFF) {
    return false;
  }
  v->qualityIn = static_cast<uint16_t>(qin);
  v->qualityOut = static_cast<uint16_t>(qout);
  v->untouched = fields[8] == "untouched";
  if (!v->untouched && !ParseHex32(fields[8], &v->result)) return false;
  v->group = fields[10];
  return true;
}

bool SameResult(const Vector& expected, const Vector& actual) {
  if (expected.qualityOut != actual.qualityOut) return false;
  if (expected.untouched || actual.untouched) return expected.untouched == actual.untouched;
  if (!expected.output && IsNaNBits(expected.result)) return IsNaNBits(actual.result);
  return expected.result == actual.result;
}

std::string Describe(const Vector& v) {
  char text[64];
  if (v.untouched) {
    std::snprintf(text, sizeof text, "untouched, quality %04X", v.qualityOut);
  } else if (v.output) {
    std::snprintf(text, sizeof text, "%08" PRIX32 " (%" PRId32 "), quality %04X", v.result,
                  static_cast<int32_t>(v.result), v.qualityOut);
  } else {
    std::snprintf(text, sizeof text, "%08" PRIX32 " (%.9g), quality %04X", v.result,
                  static_cast<double>(Float(v.result)), v.qualityOut);
  }
  return text;
}

int Check(const kvrsig_host::Library& lib, const char* path, const char* writePath) {
  std::FILE* in = std::fopen(kvrsig_host::NativePath(path).c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 2;
  }
  std::FILE* out = nullptr;
  if (writePath != nullptr) {
    out = std::fopen(kvrsig_host::NativePath(writePath).c_str(), "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", writePath);
      return 2;
    }
    std::fprintf(out, "%s\n", kHeader);
  }
  unsigned long lineNo = 0, checked = 0, differences = 0, malformed = 0;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
    ++lineNo;
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("direction,", 0) == 0) continue;
    Vector expected;
    if (!ParseLine(line, &expected)) {
      if (++malformed <= 10) std::fprintf(stderr, "%s:%lu: malformed line\n", path, lineNo);
      continue;
    }
    Vector actual = expected;
    Run(lib, &actual);
    ++checked;
    if (out != nullptr) WriteLine(out, lib, actual);
    if (!SameResult(expected, actual)) {
      if (++differences <= 25) {
        std::fprintf(stderr, "%s:%lu: %s\n  want %s\n  got  %s\n", path, lineNo, line.c_str(),
                     Describe(expected).c_str(), Describe(actual).c_str());
      }
    }
  }
  std::fclose(in);
  if (out != nullptr) std::fclose(out);
  std::printf("vectors: %lu checked, %lu differences, %lu malformed lines\n", checked,
              differences, malformed);
  if (checked == 0) std::fprintf(stderr, "no vectors in %s\n", path);
  return checked > 0 && differences == 0 && malformed == 0 ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kvrsig-vectors generate LIBRARY OUT.csv\n"
               "       kvrsig-vectors check LIBRARY FILE.csv [--write ACTUAL.csv]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1];
  kvrsig_host::Library lib;
  if (!kvrsig_host::Load(argv[2], &lib)) return 2;
  if (mode == "check") {
    const char* writePath = nullptr;
    if (argc == 6 && std::strcmp(argv[4], "--write") == 0) {
      writePath = argv[5];
    } else if (argc != 4) {
      return Usage();
    }
    return Check(lib, argv[3], writePath);
  }
  if (mode == "generate" && argc == 4) {
    const std::vector<Vector> vectors = Generate(lib);
    std::FILE* out = std::fopen(kvrsig_host::NativePath(argv[3]).c_str(), "wb");
    if (out == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", argv[3]);
      return 2;
    }
    std::fprintf(out,
                 "# KVRSig golden vectors: what every conversion gives, as bit patterns (hex).\n"
                 "# Regenerate with scripts/regenerate-vectors.sh; check with\n"
                 "# kvrsig-vectors check LIBRARY this-file. A NaN result matches any NaN.\n");
    std::fprintf(out, "%s\n", kHeader);
    for (const Vector& v : vectors) WriteLine(out, lib, v);
    std::fclose(out);
    std::printf("wrote %zu vectors to %s\n", vectors.size(), argv[3]);
    return 0;
  }
  return Usage();
}
