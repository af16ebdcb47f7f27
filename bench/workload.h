// workload.h - what the benchmark and the instruction counter call, and with
// which values: the library and the floor loaded the way a host loads them
// (tests/host_library.h), and for every conditioning type the raw words a
// device of that type delivers and the engineering values a host writes back,
// under two workloads: a sound device, and one partly out of range.
#ifndef KVRSIG_BENCH_WORKLOAD_H
#define KVRSIG_BENCH_WORKLOAD_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host_library.h"
#include "kvrsig.h"

namespace kvrsig_bench {

using kvrsig_host::InputFn;
using kvrsig_host::Library;
using kvrsig_host::OutputFn;

// A library by path, with its six functions, or the program ends with
// status 2. The second and later builds of one process go into link-map
// namespaces of their own (they share the soname).
// A bare file name means the file in the current directory, not one that
// the dynamic loader would search for.
inline Library LoadOrExit(const std::string& path, bool ownNamespace) {
  Library library;
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  if (!kvrsig_host::Load(file, &library, ownNamespace)) std::exit(2);
  return library;
}

// The floor (floor.cpp): FloorSigCond32, or with `squareRoot`
// FloorSquareRoot32. KVRSIG_BENCH_FLOOR names another build of it.
inline InputFn LoadFloor(bool squareRoot = false) {
  const char* path = std::getenv("KVRSIG_BENCH_FLOOR");
  void* handle = kvrsig_host::Open(path != nullptr ? path : KVRSIG_BENCH_FLOOR_PATH);
  InputFn floor = nullptr;
  if (handle == nullptr ||
      !kvrsig_host::Resolve(handle, squareRoot ? "FloorSquareRoot32" : "FloorSigCond32", &floor))
    std::exit(2);
  return floor;
}

// The library built beside the benchmark, or KVRSIG_BENCH_LIBRARY.
inline std::string DefaultLibraryPath() {
  const char* path = std::getenv("KVRSIG_BENCH_LIBRARY");
  return path != nullptr ? path : KVRSIG_BENCH_LIBRARY_PATH;
}

inline constexpr const char* kCodes[SIGCOND_COUNT] = {
    "None", "12BN", "12AL", "15BN", "15AL", "Lin",  "3BCD", "4BCD", "13BN", "13AL", "8BN",
    "8AL",  "LVZ",  "LZ12", "LZ15", "SQR",  "SQ12", "SQ15", "REG",  "15RN", "12CL"};

// Every call of a run takes the next value of a fixed table of this many
// (a power of two), each with its own result and quality location: 1,024
// values, whose words, results and quality words stay in the first-level
// cache, by default; kvrsig-bench --values 65536 takes the longest table,
// whose 640 KiB live in the second level, where a conversion that loads
// more, or later, than another shows what the small table hides. A table's
// first values are those of every longer one.
inline constexpr uint32_t kValues = 1024;
inline constexpr uint32_t kMostValues = 65536;

// The engineering range of every point: 0 to 100 %.
inline constexpr float kEguLow = 0.0f;
inline constexpr float kEguSpan = 100.0f;

enum class Workload {
  kSound,       // every word on the accepted scale, every value in the range
  kOutOfRange,  // one value in four beyond the scale or the range
};
inline constexpr Workload kWorkloads[] = {Workload::kSound, Workload::kOutOfRange};
inline const char* NameOf(Workload workload) {
  return workload == Workload::kSound ? "sound" : "out-of-range";
}

// The raw words a device delivers under `type`. A sound device's are spread
// evenly over the accepted scale, never refused or flagged, so that the time
// is that of the path every healthy point takes. Out of range, every fourth
// word is one the type masks, flags, refuses or clamps: above the scale,
// below the live zero, negative, a nibble that is no digit.
inline std::vector<uint32_t> RawValues(SigCondType type, Workload workload = Workload::kSound,
                                       uint32_t seed = 1, uint32_t count = kValues) {
  std::mt19937 random(seed * 131u + type + (workload == Workload::kSound ? 0u : 7919u));
  auto uniform = [&](uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(random);
  };
  auto bcd = [&](uint32_t digits) {
    uint32_t word = 0;
    for (uint32_t k = 0; k < digits; ++k) word |= uniform(0, 9) << (4 * k);
    return word;
  };
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t& value = values[i];
    const bool out = workload == Workload::kOutOfRange && i % 4 == 3;
    switch (type) {
      case SIGCOND_NONE: value = out ? uniform(0x10000u, 0xFFFFFFFFu) : uniform(0, 65535); break;
      case SIGCOND_12BN: case SIGCOND_12AL: case SIGCOND_12CL:
        value = out ? uniform(4096, 0xFFFFFFFFu) : uniform(0, 4095);
        break;
      case SIGCOND_15BN: case SIGCOND_15AL: case SIGCOND_15RN:
        value = out ? uniform(32768, 65535) : uniform(0, 32767);
        break;
      case SIGCOND_LIN: value = out ? uniform(0x10000u, 0xFFFFFFFFu) : uniform(0, 65535); break;
      case SIGCOND_3BCD: value = out ? bcd(2) | 0xA00u : bcd(3); break;
      case SIGCOND_4BCD: value = out ? bcd(3) | 0xB000u : bcd(4); break;
      case SIGCOND_13BN: case SIGCOND_13AL:
        value = out ? uniform(8192, 65535) : uniform(0, 8191);
        break;
      case SIGCOND_8BN: case SIGCOND_8AL: value = out ? uniform(256, 4095) : uniform(0, 255); break;
      case SIGCOND_LVZ: value = out ? uniform(0, 799) : uniform(800, 4000); break;
      case SIGCOND_LZ12: value = out ? uniform(4096, 8191) : uniform(819, 4095); break;
      case SIGCOND_LZ15: value = out ? uniform(0, 6552) : uniform(6553, 32766); break;
      case SIGCOND_SQR: case SIGCOND_SQ12: case SIGCOND_SQ15:
        value = out ? uniform(0x80000000u, 0xFFFFFFFFu)  // negative: NaN
                    : uniform(0, type == SIGCOND_SQR ? 4000 : type == SIGCOND_SQ12 ? 4095 : 32767);
        break;
      case SIGCOND_REG: value = out ? uniform(10000, 65535) : uniform(0, 9999); break;
      default: value = 0; break;
    }
  }
  return values;
}

// Raw words for "Lin" in a given format: the whole range of the word.
inline std::vector<uint32_t> LinearRawValues(uint32_t rawFormat, uint32_t seed = 1,
                                             uint32_t count = kValues) {
  std::mt19937 random(seed * 131u + 977u + (rawFormat >> 30));
  std::vector<uint32_t> values(count);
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

// Engineering values a host writes: spread evenly over the range; out of
// range, every fourth one up to half a span below or above it.
inline std::vector<float> EngValues(Workload workload = Workload::kSound, uint32_t seed = 1,
                                   uint32_t count = kValues) {
  std::mt19937 random(seed * 131u + 4099u + (workload == Workload::kSound ? 0u : 7919u));
  std::uniform_real_distribution<float> inside(kEguLow, kEguLow + kEguSpan);
  std::uniform_real_distribution<float> beyond(0.0f, kEguSpan / 2);
  std::vector<float> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (workload == Workload::kOutOfRange && i % 4 == 3) {
      const float excess = beyond(random);
      values[i] = i % 8 == 3 ? kEguLow - excess : kEguLow + kEguSpan + excess;
    } else {
      values[i] = inside(random);
    }
  }
  return values;
}

}  // namespace kvrsig_bench

#endif  // KVRSIG_BENCH_WORKLOAD_H
