// sweep.cpp - every raw word through every input type, checked against what
// the type promises, the round trips raw -> engineering -> raw, and every
// float bit pattern through the "15AL" output against its two roundings
// written out step by step.
//
//   kvrsig-sweep [--full | --stride S --dense B] [--threads N] [--only NAME]
//
// Without --full a sample is swept: every word below 2^B (B = 18: each
// scale whole) and the 2^16 words below 2^32 (the small negative words),
// and a stride of S (4093) over the rest. --full visits all 2^32 words of
// every type.
//
// The range is chosen per type so that an engineering value equals its
// count: eguLow 0 and eguSpan the type's full scale. Each invariant is then
// an exact bit comparison with the count itself as a float.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvrsig.h"

namespace {

constexpr uint16_t kQualityIn = 0x5A03;  // host byte 0x5A, limit bits 11 (constant)
constexpr uint16_t kGood = 0x5AC3;
constexpr uint16_t kExceeded = 0x5A56;
constexpr uint16_t kSensorFailure = 0x5A13;  // the limit bits kept
constexpr uint16_t kDeviceFailure = 0x5A0C;
constexpr uint32_t kSentinel = 0x7FA5A5A5u;  // a NaN payload no conversion makes

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t u) { return std::bit_cast<float>(u); }

// What a type must give for one word: a float exactly, nothing at all, or
// (square root) a value checked against the root's own bound.
struct Expected {
  enum Kind { kExact, kUntouched, kNaN, kRoot } kind;
  float value;
  uint16_t quality;
};
Expected Exact(float value, uint16_t quality = kGood) { return {Expected::kExact, value, quality}; }
Expected Untouched(uint16_t quality) { return {Expected::kUntouched, 0.0f, quality}; }

struct Sweep {
  const char* name;
  SigCondType type;
  uint32_t format;
  double fullScale;  // eguSpan, so that engineering values are counts
  Expected (*expect)(uint32_t word);
  bool monotone;  // results never fall as the (signed, non-negative) word rises
};

float Count(uint32_t c) { return static_cast<float>(c); }
float Count(int32_t c) { return static_cast<float>(c); }

bool BcdDigitsValid(uint32_t word, int digits) {
  for (int k = 0; k < digits; ++k) {
    if (((word >> (4 * k)) & 0xFu) > 9) return false;
  }
  return true;
}
uint32_t BcdValue(uint32_t word, int digits) {
  uint32_t value = 0, weight = 1;
  for (int k = 0; k < digits; ++k, weight *= 10) value += ((word >> (4 * k)) & 0xFu) * weight;
  return value;
}

Expected LiveZero(uint32_t word, int32_t z, int32_t f) {
  const auto r = static_cast<int32_t>(word);
  if (r < z || r > f) return Untouched(kDeviceFailure);
  const float scaled = static_cast<float>(r - z) * 1.25f;  // exact: a multiple of 0.25
  if (scaled > static_cast<float>(f)) return Untouched(kExceeded);  // "LZ15" at 32767 only
  return Exact(scaled);
}

Expected Root(uint32_t word) {
  if (static_cast<int32_t>(word) < 0) return {Expected::kNaN, 0.0f, kGood};
  return {Expected::kRoot, 0.0f, kGood};
}

const Sweep kSweeps[] = {
    {"None", SIGCOND_NONE, 0, 1.0, [](uint32_t w) { return Exact(Count(w)); }, true},
    {"None signed", SIGCOND_NONE, RAW_SIGNED, 1.0,
     [](uint32_t w) { return Exact(Count(static_cast<int32_t>(w))); }, false},
    // "BN": the count is the word masked to the scale, whatever else is set.
    {"12BN", SIGCOND_12BN, 0, 4095.0, [](uint32_t w) { return Exact(Count(w & 0xFFFu)); }, false},
    {"13BN", SIGCOND_13BN, 0, 8191.0, [](uint32_t w) { return Exact(Count(w & 0x1FFFu)); }, false},
    {"15BN", SIGCOND_15BN, 0, 32767.0, [](uint32_t w) { return Exact(Count(w & 0x7FFFu)); }, false},
    {"8BN", SIGCOND_8BN, 0, 255.0, [](uint32_t w) { return Exact(Count(w & 0xFFu)); }, false},
    // "AL": flagged exactly above the scale, scaled whole either way.
    {"12AL", SIGCOND_12AL, 0, 4095.0,
     [](uint32_t w) { return Exact(Count(static_cast<int32_t>(w)), w > 4095u ? kExceeded : kGood); },
     false},
    {"13AL", SIGCOND_13AL, 0, 8191.0,
     [](uint32_t w) { return Exact(Count(w), w > 8191u ? kExceeded : kGood); }, true},
    {"15AL", SIGCOND_15AL, 0, 32767.0,
     [](uint32_t w) { return Exact(Count(w), w > 32767u ? kExceeded : kGood); }, true},
    {"8AL", SIGCOND_8AL, 0, 255.0,
     [](uint32_t w) { return Exact(Count(w), w > 255u ? kExceeded : kGood); }, true},
    {"REG", SIGCOND_REG, 0, 9999.0, [](uint32_t w) { return Exact(Count(w)); }, true},
    // "15RN" refuses exactly the words with bit 15 set; higher bits count.
    {"15RN", SIGCOND_15RN, 0, 32767.0,
     [](uint32_t w) { return (w & 0x8000u) != 0 ? Untouched(kDeviceFailure) : Exact(Count(w)); },
     false},
    {"12CL", SIGCOND_12CL, 0, 4095.0,
     [](uint32_t w) {
       const auto c = static_cast<int32_t>(w);
       return Exact(Count(std::clamp(c, 0, 4095)));
     },
     false},
    // "Lin": the word moved onto the unsigned range, then a count.
    {"Lin u16", SIGCOND_LIN, 0, 65535.0, [](uint32_t w) { return Exact(Count(w)); }, true},
    {"Lin s16", SIGCOND_LIN, RAW_SIGNED, 65535.0,
     [](uint32_t w) { return Exact(Count(w + 0x8000u)); }, false},
    {"Lin u32", SIGCOND_LIN, RAW_32BIT, 4294967296.0, [](uint32_t w) { return Exact(Count(w)); },
     true},
    {"Lin s32", SIGCOND_LIN, RAW_SIGNED | RAW_32BIT, 4294967296.0,
     [](uint32_t w) { return Exact(Count(w + 0x80000000u)); }, false},
    // BCD fails exactly on a digit above 9 among its own digits.
    {"3BCD", SIGCOND_3BCD, 0, 999.0,
     [](uint32_t w) {
       return BcdDigitsValid(w, 3) ? Exact(Count(BcdValue(w, 3))) : Untouched(kSensorFailure);
     },
     false},
    {"4BCD", SIGCOND_4BCD, 0, 9999.0,
     [](uint32_t w) {
       return BcdDigitsValid(w, 4) ? Exact(Count(BcdValue(w, 4))) : Untouched(kSensorFailure);
     },
     false},
    // Live zero accepts exactly Z..F.
    {"LVZ", SIGCOND_LVZ, 0, 4000.0, [](uint32_t w) { return LiveZero(w, 800, 4000); }, true},
    {"LZ12", SIGCOND_LZ12, 0, 4095.0, [](uint32_t w) { return LiveZero(w, 819, 4095); }, true},
    {"LZ15", SIGCOND_LZ15, 0, 32767.0, [](uint32_t w) { return LiveZero(w, 6553, 32767); }, true},
    // Square root: every word taken, negative ones read as NaN.
    {"SQR", SIGCOND_SQR, 0, 4000.0, Root, true},
    {"SQ12", SIGCOND_SQ12, 0, 4095.0, Root, true},
    {"SQ15", SIGCOND_SQ15, 0, 32767.0, Root, true},
};

// A stretch of words visited in steps; the word before `begin` is looked at
// too, so that monotonicity is checked across stretches.
struct Segment {
  uint64_t begin, end, step;
};

std::vector<Segment> Segments(bool full, uint64_t stride, unsigned denseBits) {
  std::vector<Segment> segments;
  constexpr uint64_t kAll = uint64_t{1} << 32;
  if (full) {
    for (uint64_t b = 0; b < kAll; b += uint64_t{1} << 24) segments.push_back({b, b + (1u << 24), 1});
    return segments;
  }
  segments.push_back({0, uint64_t{1} << denseBits, 1});
  segments.push_back({kAll - (uint64_t{1} << 16), kAll, 1});
  for (uint64_t k = 0; k < 64; ++k) {
    const uint64_t b = k << 26;
    segments.push_back({b + (k * 37) % stride, b + (uint64_t{1} << 26), stride});
  }
  return segments;
}

// Failures are rare: a lock per report costs nothing, and keeps the count
// off 64-bit atomics, which 32-bit targets build from compare-exchange loops.
struct Failures {
  std::mutex mutex;
  uint64_t count = 0;
  void Report(const char* what, const Sweep& s, uint32_t word, const char* detail) {
    std::lock_guard<std::mutex> lock(mutex);
    if (count++ < 20) {
      std::fprintf(stderr, "%s %s: word 0x%08" PRIX32 ": %s\n", s.name, what, word, detail);
    }
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

struct Outcome {
  bool written;
  float value;
  uint16_t quality;
};

Outcome Convert(const Sweep& s, uint32_t word) {
  float result = Float(kSentinel);
  uint16_t quality = kQualityIn;
  InputSigCond32(s.type, 0.0f, static_cast<float>(s.fullScale), word, &result, s.format, &quality);
  return {Bits(result) != kSentinel, result, quality};
}

void CheckWord(const Sweep& s, uint32_t word, const Outcome& got, Failures* failures) {
  const Expected want = s.expect(word);
  char detail[160];
  if (got.quality != want.quality) {
    std::snprintf(detail, sizeof detail, "quality 0x%04X, want 0x%04X", got.quality, want.quality);
    failures->Report("quality", s, word, detail);
  }
  switch (want.kind) {
    case Expected::kUntouched:
      if (got.written) {
        std::snprintf(detail, sizeof detail, "wrote %.9g, want untouched",
                      static_cast<double>(got.value));
        failures->Report("result", s, word, detail);
      }
      return;
    case Expected::kExact:
      if (!got.written || Bits(got.value) != Bits(want.value)) {
        std::snprintf(detail, sizeof detail, "got %.9g (0x%08" PRIX32 "), want %.9g",
                      static_cast<double>(got.value), Bits(got.value),
                      static_cast<double>(want.value));
        failures->Report("result", s, word, detail);
      }
      return;
    case Expected::kNaN:
      if (!got.written || !std::isnan(got.value)) failures->Report("result", s, word, "want NaN");
      return;
    case Expected::kRoot: {
      // F * sqrt(x / F), rounded to float twice: within a few float steps.
      const double x = static_cast<float>(static_cast<int32_t>(word));
      const double root = std::sqrt(x * s.fullScale);
      if (!got.written || !(std::fabs(got.value - root) <= root * 0x1p-21)) {
        std::snprintf(detail, sizeof detail, "got %.9g, want about %.9g",
                      static_cast<double>(got.value), root);
        failures->Report("result", s, word, detail);
      }
      return;
    }
  }
}

void SweepSegment(const Sweep& s, const Segment& seg, Failures* failures) {
  bool havePrevious = false;
  float previous = 0.0f;
  if (s.monotone && seg.begin > 0 && seg.begin - 1 < 0x80000000u) {
    const Outcome before = Convert(s, static_cast<uint32_t>(seg.begin - 1));
    havePrevious = before.written && !std::isnan(before.value);
    previous = before.value;
  }
  for (uint64_t w = seg.begin; w < seg.end; w += seg.step) {
    const auto word = static_cast<uint32_t>(w);
    const Outcome got = Convert(s, word);
    CheckWord(s, word, got, failures);
    if (!s.monotone) continue;
    // Monotone over the accepted non-negative words.
    if (word >= 0x80000000u || !got.written || std::isnan(got.value)) {
      havePrevious = false;
      continue;
    }
    if (havePrevious && got.value < previous) {
      char detail[96];
      std::snprintf(detail, sizeof detail, "%.9g after %.9g", static_cast<double>(got.value),
                    static_cast<double>(previous));
      failures->Report("falls", s, word, detail);
    }
    havePrevious = true;
    previous = got.value;
  }
}

// The real-to-integer rule of a raw result, written out: truncation toward
// zero, the low 32 bits kept, and 0 for NaN, the infinities and everything
// beyond the 64-bit range.
int32_t Truncated(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return 0;
  const auto low32 = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
  return static_cast<int32_t>(low32);
}

// "15AL" writing: the scaled count held in a float, rounded by +0.5, and
// rounded a second time when the float lies above its truncation. The
// library takes a shorter way where the second rounding cannot change the
// count; this is the rule itself, for every engineering value.
int32_t Output15ALRule(float engValue, float eguLow, float eguSpan) {
  const float scaled =
      static_cast<float>((static_cast<double>(engValue) - eguLow) / eguSpan * 32767.0);
  const int32_t rounded = Truncated(static_cast<double>(scaled) + 0.5);
  const int32_t truncated = Truncated(scaled);
  const double roundedReal = static_cast<float>(rounded);
  const float difference = static_cast<float>(roundedReal - static_cast<float>(truncated));
  return difference > 0.0f ? Truncated(roundedReal + 0.5) : rounded;
}

// Every float bit pattern of the segment as the engineering value, at two
// ranges: one that maps a value onto about itself, so that every float is a
// scaled count once, and the host's usual 0 to 100 %.
void SweepOutputSegment(const Segment& seg, Failures* failures) {
  static const Sweep named{"15AL output", SIGCOND_15AL, 0, 0.0, nullptr, false};
  const float ranges[][2] = {{0.0f, 32767.0f}, {0.0f, 100.0f}};
  for (uint64_t w = seg.begin; w < seg.end; w += seg.step) {
    const float value = Float(static_cast<uint32_t>(w));
    for (const auto& range : ranges) {
      int32_t result = static_cast<int32_t>(kSentinel);
      uint16_t quality = kQualityIn;
      OutputSigCond32(SIGCOND_15AL, range[0], range[1], value, &result, 0, &quality);
      const int32_t want = Output15ALRule(value, range[0], range[1]);
      if (result != want || quality != kGood) {
        char detail[128];
        std::snprintf(detail, sizeof detail,
                      "at %g + %g: got %" PRId32 " quality 0x%04X, want %" PRId32,
                      static_cast<double>(range[0]), static_cast<double>(range[1]), result,
                      quality, want);
        failures->Report("result", named, static_cast<uint32_t>(w), detail);
      }
    }
  }
}

// Raw -> engineering -> raw over a type's whole accepted scale.
struct RoundTrip {
  const char* name;
  SigCondType type;
  uint32_t format;
  std::vector<uint32_t> words;
  // The raw value a word comes back as; the identity for all but the top
  // of the square-root scale, whose output adds the 0.5 before squaring.
  uint32_t (*back)(uint32_t word);
  bool wholeRangeOnly = false;  // only at 0..100: the square root's rounding is range-bound
};

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> words;
  for (uint64_t w = first; w <= last; ++w) words.push_back(static_cast<uint32_t>(w));
  return words;
}
std::vector<uint32_t> ValidBcd(int digits) {
  std::vector<uint32_t> words;
  for (uint32_t w = 0; w < (1u << (4 * digits)); ++w) {
    if (BcdDigitsValid(w, digits)) words.push_back(w);
  }
  return words;
}
uint32_t Same(uint32_t word) { return word; }

uint64_t RoundTrips(Failures* failures) {
  std::vector<uint32_t> signed16;
  for (int32_t v = -32768; v <= 32767; ++v) signed16.push_back(static_cast<uint32_t>(v));
  const RoundTrip trips[] = {
      {"12BN", SIGCOND_12BN, 0, Range(0, 4095), Same},
      {"12AL", SIGCOND_12AL, 0, Range(0, 4095), Same},
      {"12CL", SIGCOND_12CL, 0, Range(0, 4095), Same},
      {"13BN", SIGCOND_13BN, 0, Range(0, 8191), Same},
      {"13AL", SIGCOND_13AL, 0, Range(0, 8191), Same},
      {"15BN", SIGCOND_15BN, 0, Range(0, 32767), Same},
      {"15AL", SIGCOND_15AL, 0, Range(0, 32767), Same},
      {"15RN", SIGCOND_15RN, 0, Range(0, 32767), Same},
      {"8BN", SIGCOND_8BN, 0, Range(0, 255), Same},
      {"8AL", SIGCOND_8AL, 0, Range(0, 255), Same},
      {"REG", SIGCOND_REG, 0, Range(0, 9999), Same},
      {"Lin u16", SIGCOND_LIN, 0, Range(0, 65535), Same},
      {"Lin s16", SIGCOND_LIN, RAW_SIGNED, signed16, Same},
      {"3BCD", SIGCOND_3BCD, 0, ValidBcd(3), Same},
      {"4BCD", SIGCOND_4BCD, 0, ValidBcd(4), Same},
      {"LVZ", SIGCOND_LVZ, 0, Range(800, 4000), Same},
      {"LZ12", SIGCOND_LZ12, 0, Range(819, 4095), Same},
      {"LZ15", SIGCOND_LZ15, 0, Range(6553, 32766), Same},
      {"SQR", SIGCOND_SQR, 0, Range(0, 4000),
       [](uint32_t w) { return w == 4000u ? 4001u : w; }, true},
  };
  const float ranges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}};
  uint64_t checked = 0;
  for (const RoundTrip& trip : trips) {
    const Sweep named{trip.name, trip.type, trip.format, 0.0, nullptr, false};
    for (const auto& range : ranges) {
      if (trip.wholeRangeOnly && range[0] != 0.0f) continue;
      for (uint32_t word : trip.words) {
        float eng = Float(kSentinel);
        uint16_t quality = kQualityIn;
        InputSigCond32(trip.type, range[0], range[1], word, &eng, trip.format, &quality);
        int32_t raw = 0x5A5A5A5A;
        OutputSigCond32(trip.type, range[0], range[1], eng, &raw, trip.format, &quality);
        ++checked;
        if (static_cast<uint32_t>(raw) != trip.back(word) || quality != kGood) {
          char detail[128];
          std::snprintf(detail, sizeof detail, "range %g..+%g: %.9g back to 0x%08" PRIX32
                        " (quality 0x%04X)", static_cast<double>(range[0]),
                        static_cast<double>(range[1]), static_cast<double>(eng),
                        static_cast<uint32_t>(raw), quality);
          failures->Report("round trip", named, word, detail);
        }
      }
    }
  }
  return checked;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  uint64_t stride = 4093;
  unsigned denseBits = 18;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--stride") == 0 && i + 1 < argc) {
      stride = static_cast<uint64_t>(std::max(1, std::atoi(argv[++i])));
    } else if (std::strcmp(argv[i], "--dense") == 0 && i + 1 < argc) {
      denseBits = static_cast<unsigned>(std::clamp(std::atoi(argv[++i]), 16, 32));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--full | --stride S --dense B] [--threads N] [--only NAME]\n",
                   argv[0]);
      return 2;
    }
  }

  Failures failures;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t trips = RoundTrips(&failures);

  // Every (sweep, segment) pair is one job; the threads take jobs in turn.
  std::vector<const Sweep*> sweeps;
  for (const Sweep& s : kSweeps) {
    if (only.empty() || only == s.name) sweeps.push_back(&s);
  }
  const bool outputs = only.empty() || only == "15AL output";
  const std::vector<Segment> segments = Segments(full, stride, denseBits);
  uint64_t words = 0;
  for (const Segment& seg : segments) words += (seg.end - seg.begin + seg.step - 1) / seg.step;
  std::atomic<size_t> next{0};
  const size_t inputJobs = sweeps.size() * segments.size();
  const size_t jobs = inputJobs + (outputs ? segments.size() : 0);
  const auto work = [&] {
    for (size_t job; (job = next.fetch_add(1)) < jobs;) {
      if (job >= inputJobs) {
        SweepOutputSegment(segments[job - inputJobs], &failures);
      } else {
        SweepSegment(*sweeps[job / segments.size()], segments[job % segments.size()], &failures);
      }
    }
  };
  if (threads == 1) {
    work();  // no thread started: for emulators that cannot start one
  } else {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("sweep (%s): %zu input types x %" PRIu64 " words, %s%" PRIu64
              " round trips, %u threads, %.1f s: %" PRIu64 " failures\n",
              full ? "all 2^32 words" : "sampled", sweeps.size(), words,
              outputs ? "the 15AL output over as many floats, " : "", trips, threads, seconds,
              failures.Count());
  return failures.Count() == 0 && (!sweeps.empty() || outputs) ? 0 : 1;
}
