// workload.h - what the benchmarks and the instruction counter call, and with
// which values: the library and the floor loaded the way a host loads them,
// and for every conditioning type the raw words a healthy device of that type
// delivers and the engineering values a host writes back.
#ifndef KVRSIG_BENCH_WORKLOAD_H
#define KVRSIG_BENCH_WORKLOAD_H

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "kvrsig.h"

namespace kvrsig_bench {

using InputFn = void (*)(SigCondType, float, float, uint32_t, float*, uint32_t, uint16_t*);
using OutputFn = void (*)(SigCondType, float, float, float, int32_t*, uint32_t, uint16_t*);
using EnumerateFn = int32_t (*)(char*, uint32_t*, char*, uint32_t*);
using ParseFn = int32_t (*)(const char*, SigCondType*);
using DisplayFn = int32_t (*)(SigCondType, char*, uint32_t*, char*, uint32_t*);

// The six exported functions and the floor, each resolved with dlsym from a
// library opened with dlopen, so that every call is an indirect call into a
// shared object, as a host makes it.
struct Api {
  InputFn input = nullptr;
  OutputFn output = nullptr;
  EnumerateFn getFirst = nullptr;
  EnumerateFn getNext = nullptr;
  ParseFn parse = nullptr;
  DisplayFn display = nullptr;
  InputFn floor = nullptr;            // FloorSigCond32
  InputFn floorSquareRoot = nullptr;  // FloorSquareRoot32
};

inline void* Open(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "kvrsig-bench: %s\n", dlerror());
    std::exit(2);
  }
  return library;
}

template <typename Fn>
void Resolve(void* library, const char* name, Fn& fn) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "kvrsig-bench: %s not exported\n", name);
    std::exit(2);
  }
  fn = reinterpret_cast<Fn>(symbol);
}

// The six exported functions of a loaded library, by name as a host finds them.
inline void ResolveEntryPoints(void* library, Api& api) {
  Resolve(library, "InputSigCond32", api.input);
  Resolve(library, "OutputSigCond32", api.output);
  Resolve(library, "GetFirstSigCond", api.getFirst);
  Resolve(library, "GetNextSigCond", api.getNext);
  Resolve(library, "ParseSigCond", api.parse);
  Resolve(library, "DisplaySigCond", api.display);
}

// KVRSIG_BENCH_LIBRARY and KVRSIG_BENCH_FLOOR name other builds to measure
// (a variant of the library, say) instead of the ones built beside the bench.
inline Api LoadApi() {
  const char* libraryPath = std::getenv("KVRSIG_BENCH_LIBRARY");
  const char* floorPath = std::getenv("KVRSIG_BENCH_FLOOR");
  void* library = Open(libraryPath != nullptr ? libraryPath : KVRSIG_BENCH_LIBRARY_PATH);
  void* floorLibrary = Open(floorPath != nullptr ? floorPath : KVRSIG_BENCH_FLOOR_PATH);
  Api api;
  ResolveEntryPoints(library, api);
  Resolve(floorLibrary, "FloorSigCond32", api.floor);
  Resolve(floorLibrary, "FloorSquareRoot32", api.floorSquareRoot);
  return api;
}

inline constexpr const char* kCodes[SIGCOND_COUNT] = {
    "None", "12BN", "12AL", "15BN", "15AL", "Lin",  "3BCD", "4BCD", "13BN", "13AL", "8BN",
    "8AL",  "LVZ",  "LZ12", "LZ15", "SQR",  "SQ12", "SQ15", "REG",  "15RN", "12CL"};

// Every call of a run takes the next value of a fixed table of this many
// (a power of two), each with its own result and quality location.
inline constexpr uint32_t kValues = 1024;

// The engineering range of every point: 0 to 100 %.
inline constexpr float kEguLow = 0.0f;
inline constexpr float kEguSpan = 100.0f;

// The raw words a device in working order delivers under `type`: counts
// spread evenly over the accepted scale, never a refused or flagged word, so
// that the time is that of the path every healthy point takes.
inline std::array<uint32_t, kValues> RawValues(SigCondType type, uint32_t seed = 1) {
  std::mt19937 random(seed * 131u + type);
  auto uniform = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  auto bcd = [&](uint32_t digits) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < digits; ++k) word |= uniform(0, 9) << (4 * k);
    return word;
  };
  std::array<uint32_t, kValues> values{};
  for (uint32_t& value : values) {
    switch (type) {
      case SIGCOND_NONE: value = uniform(0, 65535); break;
      case SIGCOND_12BN: case SIGCOND_12AL: case SIGCOND_12CL: value = uniform(0, 4095); break;
      case SIGCOND_15BN: case SIGCOND_15AL: case SIGCOND_15RN: value = uniform(0, 32767); break;
      case SIGCOND_LIN: value = uniform(0, 65535); break;
      case SIGCOND_3BCD: value = bcd(3); break;
      case SIGCOND_4BCD: value = bcd(4); break;
      case SIGCOND_13BN: case SIGCOND_13AL: value = uniform(0, 8191); break;
      case SIGCOND_8BN: case SIGCOND_8AL: value = uniform(0, 255); break;
      case SIGCOND_LVZ: value = uniform(800, 4000); break;
      case SIGCOND_LZ12: value = uniform(819, 4095); break;
      case SIGCOND_LZ15: value = uniform(6553, 32766); break;  // 32767 is flagged
      case SIGCOND_SQR: value = uniform(0, 4000); break;
      case SIGCOND_SQ12: value = uniform(0, 4095); break;
      case SIGCOND_SQ15: value = uniform(0, 32767); break;
      case SIGCOND_REG: value = uniform(0, 9999); break;
      default: value = 0; break;
    }
  }
  return values;
}

// Raw words for "Lin" in a given format: the whole range of the word.
inline std::array<uint32_t, kValues> LinearRawValues(uint32_t rawFormat, uint32_t seed = 1) {
  std::mt19937 random(seed * 131u + 977u + (rawFormat >> 30));
  std::array<uint32_t, kValues> values{};
  for (uint32_t& value : values) {
    const uint32_t word = static_cast<uint32_t>(random());
    if ((rawFormat & RAW_32BIT) != 0) {
      value = word;
    } else if ((rawFormat & RAW_SIGNED) != 0) {
      value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word)));
    } else {
      value = word & 0xFFFFu;
    }
  }
  return values;
}

// Engineering values a host writes: spread evenly over the range.
inline std::array<float, kValues> EngValues(uint32_t seed = 1) {
  std::mt19937 random(seed * 131u + 4099u);
  std::uniform_real_distribution<float> uniform(kEguLow, kEguLow + kEguSpan);
  std::array<float, kValues> values{};
  for (float& value : values) value = uniform(random);
  return values;
}

}  // namespace kvrsig_bench

#endif  // KVRSIG_BENCH_WORKLOAD_H
