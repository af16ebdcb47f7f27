// array_floor.cpp - kvrsig-array-floor: what an array of conversions cannot do
// without, side by side with the plain float32 formula a user writes, in one
// process, interleaved.
//
//   kvrsig-array-floor [points ...] [--rounds N]
//
// The Python ufuncs (python/native/_ufuncs.cpp) are measured against numpy's
// float32 formula by python/bench/arrays.py. This program measures, in C and
// compiled for the widest vectors the CPU has as the ufuncs are, the loops
// that bound them from below, so that a ratio the ufuncs do not reach can be
// told from one they cannot:
//
//   f32 formula, 4 passes   r -> float, / F, * span, + low, one array pass
//                           each, as numpy evaluates the expression
//   f32 formula, 1 pass     the same in one pass: no float32 reading is faster
//   count in double         a count's value as the library computes it (the
//                           division in double, rounded once to float32), the
//                           value stored alone
//   + quality, written      the same and the two other outputs every reading
//                           writes (one quality word and flag for the run)
//   lookup + fills          a value looked up per point in a table of 4096
//                           (how a square-root or BCD reading is done), and
//                           the fills
//   4 tables, values        a per-element type: a value looked up in one of
//                           four tables of 4096, the value stored alone
//   4 tables, entries       the same with the point's own quality word and
//                           flag (an 8-byte entry, three stores)
//   ... gathered            the same, sixteen entries at a time by AVX-512
//                           gathers and vector stores (where the CPU has it),
//                           as the ufuncs read a type per element
//
// Each figure is the best of the rounds, in milliseconds, and its ratio to
// the 4-pass formula. Nothing here is checked: it is a benchmark.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define FLOOR_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define FLOOR_WIDEST_VECTORS
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define FLOOR_GATHERS 1
#else
#define FLOOR_GATHERS 0
#endif

constexpr double kFullScale = 4095.0;
constexpr float kLow = 0.0F;
constexpr float kSpan = 100.0F;
constexpr uint32_t kTableWords = 4096;

struct Entry {
  float value;
  uint16_t quality;
  uint8_t written;
  uint8_t unused;
};

FLOOR_WIDEST_VECTORS [[gnu::noinline]] void FormulaFourPasses(const uint16_t* __restrict raw, float* __restrict out,
                                                              long n) {
  const float full = static_cast<float>(kFullScale);
  for (long i = 0; i < n; ++i) out[i] = static_cast<float>(raw[i]);
  for (long i = 0; i < n; ++i) out[i] = out[i] / full;
  for (long i = 0; i < n; ++i) out[i] = out[i] * kSpan;
  for (long i = 0; i < n; ++i) out[i] = out[i] + kLow;
}

FLOOR_WIDEST_VECTORS [[gnu::noinline]] void FormulaOnePass(const uint16_t* __restrict raw, float* __restrict out,
                                                          long n) {
  const float full = static_cast<float>(kFullScale);
  for (long i = 0; i < n; ++i) out[i] = static_cast<float>(raw[i]) / full * kSpan + kLow;
}

FLOOR_WIDEST_VECTORS [[gnu::noinline]] void CountInDouble(const uint16_t* __restrict raw, float* __restrict out,
                                                         long n) {
  for (long i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(raw[i]) / kFullScale * kSpan + kLow);
}

FLOOR_WIDEST_VECTORS [[gnu::noinline]] void Fill(uint16_t* __restrict quality, uint8_t* __restrict written, long n) {
  for (long i = 0; i < n; ++i) quality[i] = 0x00C0;
  std::memset(written, 1, static_cast<size_t>(n));
}

[[gnu::noinline]] void Lookup(const float* __restrict table, const uint16_t* __restrict raw, float* __restrict out,
                              long n) {
  for (long i = 0; i < n; ++i) out[i] = table[raw[i] & (kTableWords - 1)];
}

[[gnu::noinline]] void FourTablesValues(const float* const* tables, const uint8_t* __restrict type,
                                        const uint16_t* __restrict raw, float* __restrict out, long n) {
  for (long i = 0; i < n; ++i) out[i] = tables[type[i] & 3][raw[i] & (kTableWords - 1)];
}

[[gnu::noinline]] void FourTablesEntries(const Entry* const* tables, const uint8_t* __restrict type,
                                         const uint16_t* __restrict raw, float* __restrict out,
                                         uint16_t* __restrict quality, uint8_t* __restrict written, long n) {
  for (long i = 0; i < n; ++i) {
    const Entry entry = tables[type[i] & 3][raw[i] & (kTableWords - 1)];
    out[i] = entry.value;
    quality[i] = entry.quality;
    written[i] = entry.written;
  }
}

#if FLOOR_GATHERS
bool CpuGathers() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}

#if !defined(__clang__)
#pragma GCC diagnostic push  // GCC 12's AVX-512 headers (GCC bug 105593)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"), noinline)) void FourTablesGathered(
    const Entry* const* tables, const uint8_t* __restrict type, const uint16_t* __restrict raw,
    float* __restrict out, uint16_t* __restrict quality, uint8_t* __restrict written, long n) {
  long long addresses[8] = {};
  for (int t = 0; t < 4; ++t) addresses[t] = static_cast<long long>(reinterpret_cast<uintptr_t>(tables[t]));
  const __m512i table_of = _mm512_loadu_si512(addresses);
  const __m512i word_mask = _mm512_set1_epi64(kTableWords - 1);
  long i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i t = _mm512_and_si512(_mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(type + i))),
                                       _mm512_set1_epi64(3));
    const __m512i w = _mm512_and_si512(_mm512_cvtepu16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i))),
                                       word_mask);
    const __m512i address = _mm512_add_epi64(_mm512_permutexvar_epi64(t, table_of), _mm512_slli_epi64(w, 3));
    const __m512i entries = _mm512_i64gather_epi64(address, nullptr, 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm512_cvtepi64_epi32(entries));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(quality + i), _mm512_cvtepi64_epi16(_mm512_srli_epi64(entries, 32)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(written + i), _mm512_cvtepi64_epi8(_mm512_srli_epi64(entries, 48)));
  }
  FourTablesEntries(tables, type + i, raw + i, out + i, quality + i, written + i, n - i);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

double Milliseconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void Measure(size_t points, int rounds) {
  const long n = static_cast<long>(points);
  std::mt19937 random(12);
  std::vector<uint16_t> raw(points);
  std::vector<uint8_t> type(points);
  for (size_t i = 0; i < points; ++i) {
    raw[i] = static_cast<uint16_t>(random() % kTableWords);
    type[i] = static_cast<uint8_t>(random() % 4);
  }
  std::vector<float> out(points);
  std::vector<uint16_t> quality(points);
  std::vector<uint8_t> written(points);
  std::vector<float> values[4];
  std::vector<Entry> entries[4];
  const float* value_tables[4];
  const Entry* entry_tables[4];
  for (int t = 0; t < 4; ++t) {
    values[t].resize(kTableWords);
    entries[t].resize(kTableWords);
    for (uint32_t w = 0; w < kTableWords; ++w) {
      values[t][w] = static_cast<float>(w) * static_cast<float>(t + 1);
      entries[t][w] = Entry{values[t][w], static_cast<uint16_t>(0x00C0 - (w & 1)), 1, 0};
    }
    value_tables[t] = values[t].data();
    entry_tables[t] = entries[t].data();
  }
  struct Contender {
    const char* name;
    std::function<void()> run;
    double best;
  };
  std::vector<Contender> contenders = {
      {"f32 formula, 4 passes", [&] { FormulaFourPasses(raw.data(), out.data(), n); }, 1e300},
      {"f32 formula, 1 pass", [&] { FormulaOnePass(raw.data(), out.data(), n); }, 1e300},
      {"count in double", [&] { CountInDouble(raw.data(), out.data(), n); }, 1e300},
      {"count in double + quality, written",
       [&] {
         CountInDouble(raw.data(), out.data(), n);
         Fill(quality.data(), written.data(), n);
       },
       1e300},
      {"lookup + quality, written",
       [&] {
         Lookup(value_tables[0], raw.data(), out.data(), n);
         Fill(quality.data(), written.data(), n);
       },
       1e300},
      {"4 tables, values", [&] { FourTablesValues(value_tables, type.data(), raw.data(), out.data(), n); }, 1e300},
      {"4 tables, entries",
       [&] {
         FourTablesEntries(entry_tables, type.data(), raw.data(), out.data(), quality.data(), written.data(), n);
       },
       1e300},
  };
#if FLOOR_GATHERS
  if (CpuGathers()) {
    contenders.push_back({"4 tables, entries gathered",
                          [&] {
                            FourTablesGathered(entry_tables, type.data(), raw.data(), out.data(), quality.data(),
                                               written.data(), n);
                          },
                          1e300});
  }
#endif
  std::vector<size_t> order(contenders.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round < rounds; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (const size_t i : order) {
      contenders[i].run();  // the arrays as this contender leaves them, not as the one before it did
      contenders[i].best = std::min(contenders[i].best, Milliseconds(contenders[i].run));
    }
  }
  const double yardstick = contenders[0].best;
  for (const Contender& c : contenders) {
    std::printf("%-38s %10ld %10.3f %8.2fx\n", c.name, n, c.best, c.best / yardstick);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  int rounds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    char* end = nullptr;
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*end != '\0' || rounds < 1) {
        std::fprintf(stderr, "kvrsig-array-floor: --rounds needs a whole number of at least 1, not %s\n", argv[i]);
        return 2;
      }
      continue;
    }
    const long n = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || n < 1) {
      std::fprintf(stderr, "kvrsig-array-floor: a number of points is a whole number of at least 1, not %s\n",
                   argv[i]);
      return 2;
    }
    sizes.push_back(static_cast<size_t>(n));
  }
  if (sizes.empty()) sizes = {1000000, 10000000};
  std::printf("%-38s %10s %10s %9s\n", "loop", "points", "ms (best)", "/ 4-pass");
  for (const size_t points : sizes) Measure(points, rounds);
  return 0;
}
