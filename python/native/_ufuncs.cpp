// _ufuncs.cpp - kvrsig._ufuncs: the two conversions as numpy ufuncs.
//
//   to_engineering(type, raw, low, span, format, quality) -> (value, quality, written)
//   to_raw(type, value, low, span, format, quality)       -> (raw, quality, written)
//
// Every input broadcasts against every other, over any shape, with numpy's
// own out= and where=. `format` is the two format bits as a small number
// (1 signed, 2 32-bit), the type a row index. The library's family routines
// are compiled in (convert/conditioning.h, with the library's numeric flags)
// and run in the loops as they do in kvrsig._native:
//
// - a type whose stride is 0 (one type for the whole run) has its routine
//   chosen once, outside the loop; a per-element type is dispatched per
//   element;
// - reading, where the type, range, format and quality are one for a long
//   run and the type's words span 2^8 to 2^16, every result for the words of
//   that scale is computed once by the routine into a table and looked up:
//   the same bits by construction, at the cost of a load instead of a
//   division; where the type's common steps, run in vectors, gave the
//   table's results for a long run of its words, those words are computed
//   so rather than looked up (faster than the load);
// - writing, a long run of float32 values of a count type is scaled in
//   vectors, each count then truncated by the library's own rule;
// - the loops are compiled for the widest vectors the CPU has, chosen when
//   the module loads (GCC's target_clones); -ffp-contract=off forbids fused
//   multiply-adds in every clone, and the packed IEEE operations round as
//   the scalar ones do, so every clone gives the same bits.
//
// Elements are checked in the loop (a raw beyond the 32-bit word, a range
// beyond the float range, a format or quality word out of range); the first
// failure sets a ValueError naming the argument and the element's value, and
// numpy raises it. The floating-point flags a conversion leaves (an overflow
// to inf is a result here, not an error) are cleared at the end of each loop,
// since numpy reads them afterwards and would warn or raise under errstate.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>
#include <numpy/ufuncobject.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <type_traits>

// The routines below truncate by selection, the form that packs in vectors
// (the library's own truncation, the same integer for every double).
#define KVRSIG_TRUNCATE_BY_SELECTION
#include "conditioning.h"
#include "host/registers.h"
#include "kvrsig.h"

namespace {

// Put in each result before the call: a signalling NaN, which no arithmetic
// produces, so finding it afterwards means the library left the result alone.
constexpr uint32_t kUnwrittenBits = 0x7FA0DEADu;
constexpr uint32_t kQuietNanBits = 0x7FC00000u;
constexpr int64_t kRawMin = -0x80000000LL;
constexpr int64_t kRawMax = 0xFFFFFFFFLL;
constexpr int64_t kTypeMax = 0xFFFFFFFFLL;

// x86-64 only: the x86-64-v4 level (AVX-512 F, BW, DQ, VL) is what lets GCC
// use 512-bit vectors for these loops; a 32-bit build keeps its baseline.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define KVRSIG_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KVRSIG_WIDEST_VECTORS
#endif

// x86-64 with AVX-512 (F, BW, DQ, VL), found when the module loads: a type
// per element gathers its entries sixteen at a time (see GatherEntries).
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KVRSIG_GATHER_ENTRIES 1
#define KVRSIG_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define KVRSIG_GATHER_ENTRIES 0
#endif

template <class T>
T Load(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void Store(char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

uint32_t FormatBits(uint32_t code) { return (code & 1u ? RAW_SIGNED : 0u) | (code & 2u ? RAW_32BIT : 0u); }

// The first element check that failed in a loop; raised as a ValueError.
struct Failure {
  const char* argument = nullptr;
  enum { kNone, kRaw, kType, kFormat, kQuality, kFloat, kFloatZero } what = kNone;
  long long integer = 0;
  unsigned long long uinteger = 0;
  bool is_unsigned = false;
  double real = 0.0;

  template <class T>
  void Integer(const char* name, decltype(kNone) kind, T value) {
    argument = name;
    what = kind;
    is_unsigned = !std::is_signed_v<T>;
    integer = static_cast<long long>(value);
    uinteger = static_cast<unsigned long long>(value);
  }
};

// Sets the exception; the loop may run without the GIL.
void Raise(const Failure& failure) {
  PyGILState_STATE gil = PyGILState_Ensure();
  if (!PyErr_Occurred()) {
    if (failure.what == Failure::kFloat || failure.what == Failure::kFloatZero) {
      PyObject* number = PyFloat_FromDouble(failure.real);
      if (number != nullptr) {
        PyErr_Format(PyExc_ValueError,
                     failure.what == Failure::kFloat
                         ? "%s: %R is out of range for a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)"
                         : "%s: %R would round to 0 as a 32-bit float (largest 3.4028235e+38, smallest non-zero 1e-45)",
                     failure.argument, number);
        Py_DECREF(number);
      }
    } else {
      PyObject* number = failure.is_unsigned ? PyLong_FromUnsignedLongLong(failure.uinteger)
                                             : PyLong_FromLongLong(failure.integer);
      if (number != nullptr) {
        const char* text = "";
        switch (failure.what) {
          case Failure::kRaw: text = "is out of range for a 32-bit raw word (-2147483648 to 4294967295)"; break;
          case Failure::kType: text = "is not a type index (0 to 4294967295)"; break;
          case Failure::kFormat: text = "is not a format (0 to 3: 1 signed, 2 32-bit)"; break;
          case Failure::kQuality: text = "is not a quality word (0 to 0xFFFF)"; break;
          default: break;
        }
        PyErr_Format(PyExc_ValueError, "%s: %S %s", failure.argument, number, text);
        Py_DECREF(number);
      }
    }
  }
  PyGILState_Release(gil);
}

// A real number as a 32-bit float, as the per-call functions take it: inf,
// -inf and nan as they are; a finite value that would round to an infinity,
// or a non-zero one that would round to 0, refused.
template <class T>
bool ToFloat32(T value, float* out, const char* name, Failure* failure) {
  if constexpr (std::is_same_v<T, float>) {
    *out = value;
    return true;
  } else {
    if (std::isnan(value) || std::isinf(value)) {
      *out = static_cast<float>(value);
      return true;
    }
    constexpr double kOverflow = 0x1.ffffffp127;  // FLT_MAX plus half its last place
    const double magnitude = std::fabs(value);
    if (magnitude >= kOverflow) {
      failure->argument = name;
      failure->what = Failure::kFloat;
      failure->real = value;
      return false;
    }
    *out = magnitude > FLT_MAX ? std::copysign(FLT_MAX, static_cast<float>(value)) : static_cast<float>(value);
    if (*out == 0.0f && value != 0.0) {
      failure->argument = name;
      failure->what = Failure::kFloatZero;
      failure->real = value;
      return false;
    }
    return true;
  }
}

// The loops' operand types: narrow (u1 type and format, f4 range, u2
// quality) or wide (i8, f8, i8), each element checked as it is read.
template <bool kWide>
struct Operands {
  using Index = std::conditional_t<kWide, int64_t, uint8_t>;
  using Real = std::conditional_t<kWide, double, float>;
  using Word = std::conditional_t<kWide, int64_t, uint16_t>;
};

template <class T>
bool TypeOf(T value, uint32_t* type, Failure* failure) {
  if constexpr (std::is_same_v<T, int64_t>) {
    if (value < 0 || value > kTypeMax) {
      failure->Integer("type", Failure::kType, value);
      return false;
    }
  }
  *type = static_cast<uint32_t>(value);
  return true;
}

template <class T>
bool FormatOf(T value, uint32_t* format, Failure* failure) {
  if (value < 0 || static_cast<uint64_t>(value) > 3u) {
    failure->Integer("format", Failure::kFormat, value);
    return false;
  }
  *format = FormatBits(static_cast<uint32_t>(value));
  return true;
}

template <class T>
bool QualityOf(T value, uint16_t* quality, Failure* failure) {
  if constexpr (!std::is_same_v<T, uint16_t>) {
    if (value < 0 || value > 0xFFFF) {
      failure->Integer("quality", Failure::kQuality, value);
      return false;
    }
  }
  *quality = static_cast<uint16_t>(value);
  return true;
}

template <class T>
bool RawOf(T value, uint32_t* word, Failure* failure) {
  if constexpr (sizeof(T) == 8) {
    if (value < kRawMin || value > kRawMax) {
      failure->Integer("raw", Failure::kRaw, value);
      return false;
    }
  }
  *word = static_cast<uint32_t>(value);
  return true;
}

// ---- Reading ----------------------------------------------------------------

// log2 of the words a type's table covers (0: no table): its count, digit or
// 16-bit word scale. Which words are in the table only decides which are
// looked up; every entry is the routine's own result.
constexpr uint8_t kTableBits[SIGCOND_COUNT] = {
    0,   // None: the word itself, no arithmetic to save
    12,  // 12BN
    12,  // 12AL
    15,  // 15BN
    15,  // 15AL
    16,  // Lin, 16-bit formats only
    12,  // 3BCD
    16,  // 4BCD
    13,  // 13BN
    13,  // 13AL
    8,   // 8BN
    8,   // 8AL
    12,  // LVZ
    12,  // LZ12
    15,  // LZ15
    12,  // SQR
    12,  // SQ12
    15,  // SQ15
    14,  // REG
    16,  // 15RN
    12,  // 12CL
};

struct Entry {
  float value;
  uint16_t quality;
  uint8_t written;
  uint8_t unused = 0;
};
static_assert(sizeof(Entry) == 8 && offsetof(Entry, quality) == 4 && offsetof(Entry, written) == 6);
// Where each field lies in an entry read as one 64-bit word.
constexpr int kEntryValueShift = std::endian::native == std::endian::little ? 0 : 32;
constexpr int kEntryQualityShift = std::endian::native == std::endian::little ? 32 : 16;
constexpr int kEntryWrittenShift = std::endian::native == std::endian::little ? 48 : 8;

// One conversion of a word through a chosen routine.
template <class Routine>
inline Entry ReadWord(const Routine& routine, uint32_t type, uint32_t format, float low, float span,
                      uint32_t word, uint16_t quality) {
  word = kvrsig::RawWordOfRegister(type, format, word);
  float result = std::bit_cast<float>(kUnwrittenBits);
  routine(type, low, span, word, &result, format, &quality);
  const bool written = std::bit_cast<uint32_t>(result) != kUnwrittenBits;
  return Entry{written ? result : std::bit_cast<float>(kQuietNanBits), quality, written};
}

// The packed form of a type's reading: the steps its routine takes for a
// word on its common path (a count in scale, a live-zero word in range),
// written with the library's own helpers so that the compiler can run them
// in vectors. It is never trusted on its own: building a table compares it
// with the routine for every word of the table, and only the words where
// every result agreed (Table::packed_low to packed_high) are computed so.
// A division stays a division, and -ffp-contract=off keeps every step its
// own IEEE rounding, in the packed clones as in the scalar one.
enum class Packed : uint8_t { kNone, kCount, kLiveZero };

struct PackedForm {
  Packed kind = Packed::kNone;
  double full_scale = 0.0;
  uint32_t flip = 0;        // the count is the word with these bits flipped
  int32_t live_zero = 0;
};

PackedForm PackedFormOf(uint32_t type, uint32_t format) {
  PackedForm form;
  if (type >= SIGCOND_COUNT) return form;
  const kvrsig::Conversion c = kvrsig::kConversions[type];
  if (c.input == kvrsig::Family::kCounts) {
    form.kind = Packed::kCount;
    form.full_scale = kvrsig::kCountRows[c.row].fullScale;
  } else if (c.input == kvrsig::Family::kLinear && (format & RAW_32BIT) == 0) {
    // A 16-bit register: the signed format reads it moved by half the
    // scale, which on the register's 16 bits is its top bit flipped.
    form.kind = Packed::kCount;
    form.full_scale = kvrsig::FormatOf(format).scale;
    form.flip = kvrsig::ReadsSignedRegister(type, format) ? 0x8000u : 0u;
  } else if (c.input == kvrsig::Family::kLiveZero) {
    form.kind = Packed::kLiveZero;
    form.full_scale = kvrsig::kLiveZeroRows[c.row].fullScale;
    form.live_zero = kvrsig::kLiveZeroRows[c.row].liveZero;
  }
  return form;
}

template <Packed K>
inline float PackedValue(const PackedForm& form, float low, float span, uint32_t word) {
  const int32_t count = static_cast<int32_t>((word ^ form.flip) & 0xFFFFu);
  if constexpr (K == Packed::kCount) {
    return kvrsig::EngineeringOfCount(kvrsig::NearestFloat(count), form.full_scale, low, span);
  } else {
    const float scaled = kvrsig::RoundToFloat((kvrsig::NearestFloat(count) - form.live_zero) *
                                              kvrsig::kInverseLiveSpan);
    return kvrsig::EngineeringOfCount(scaled, form.full_scale, low, span);
  }
}

// The table of one thread's last reading run with a table: its key and its
// entries, the values apart so that a contiguous run gathers them alone.
// Kept between loop calls, since numpy hands a buffered array over in pieces
// of a few thousand elements.
struct Table {
  uint32_t type = 0, format = 0, low = 0, span = 0;
  uint16_t quality_in = 0;
  uint32_t bits = 0;  // log2 of the words held; 0: empty
  // Whether every entry has the same quality word and written flag (then
  // those are filled, not looked up).
  bool uniform = false;
  uint16_t uniform_quality = 0;
  uint8_t uniform_written = 0;
  // The words [packed_low, packed_high) whose results the type's packed
  // form (below) gave bit for bit when the table was built, all with the
  // quality word and written flag packed_quality, packed_written: they are
  // computed in vectors rather than looked up. Empty when the type has no
  // packed form or it differed.
  uint32_t packed_low = 0, packed_high = 0;
  uint16_t packed_quality = 0;
  uint8_t packed_written = 0;
  PackedForm packed_form;
  float* values = nullptr;
  Entry* entries = nullptr;
  ~Table() {
    std::free(values);
    std::free(entries);
  }
};
// One per type, so that a run of per-element types looks each element up in
// its own type's table.
thread_local Table t_tables[SIGCOND_COUNT];

// Contiguous raws: the packed form over the whole run; returns whether a
// word was outside [low_word, low_word + width), whose results are redone.
template <Packed K, class Raw>
KVRSIG_WIDEST_VECTORS bool PackedValues(PackedForm form, float low, float span, uint32_t low_word, uint32_t width,
                                        npy_intp n, const Raw* __restrict raw, float* __restrict value) {
  using Index = std::conditional_t<sizeof(Raw) == 8, uint64_t, uint32_t>;
  Index outside = 0;
  for (npy_intp i = 0; i < n; ++i) {
    const Index x = static_cast<Index>(static_cast<std::make_signed_t<Index>>(raw[i]));
    outside |= static_cast<Index>(x - low_word >= width);
    value[i] = PackedValue<K>(form, low, span, static_cast<uint32_t>(x));
  }
  return outside != 0;
}

template <Packed K>
void CheckPacked(const PackedForm& form, float low, float span, uint32_t size, const float* values,
                 bool* same) {
  for (uint32_t word = 0; word < size; ++word) {
    same[word] = std::bit_cast<uint32_t>(PackedValue<K>(form, low, span, word)) ==
                 std::bit_cast<uint32_t>(values[word]);
  }
}

// The longest run of words where the packed form gave the routine's value
// and the routine one quality word and written flag.
void FindPackedRun(Table& table, const PackedForm& form, float low, float span, uint32_t size) {
  table.packed_low = table.packed_high = 0;
  if (form.kind == Packed::kNone) return;
  bool* same = static_cast<bool*>(std::malloc(size));
  if (same == nullptr) return;
  if (form.kind == Packed::kCount) {
    CheckPacked<Packed::kCount>(form, low, span, size, table.values, same);
  } else {
    CheckPacked<Packed::kLiveZero>(form, low, span, size, table.values, same);
  }
  uint32_t best_low = 0, best_high = 0;
  for (uint32_t start = 0; start < size;) {
    if (!same[start]) {
      ++start;
      continue;
    }
    const Entry& first = table.entries[start];
    uint32_t end = start + 1;
    while (end < size && same[end] && table.entries[end].quality == first.quality &&
           table.entries[end].written == first.written) {
      ++end;
    }
    if (end - start > best_high - best_low) {
      best_low = start;
      best_high = end;
    }
    start = end;
  }
  std::free(same);
  table.packed_low = best_low;
  table.packed_high = best_high;
  table.packed_quality = table.entries[best_low].quality;
  table.packed_written = table.entries[best_low].written;
}

// The table for this run, or nullptr where it does not pay (a short run, a
// 32-bit "Lin") or cannot be had (no memory: the routine then runs per word).
const Table* TableFor(uint32_t type, uint32_t format, float low, float span, uint16_t quality,
                      npy_intp count) {
  if (type >= SIGCOND_COUNT || kTableBits[type] == 0) return nullptr;
  if (type == SIGCOND_LIN && (format & RAW_32BIT) != 0) return nullptr;
  const uint32_t bits = kTableBits[type];
  const uint32_t size = 1u << bits;
  Table& table = t_tables[type];
  if (table.bits == bits && table.type == type && table.format == format &&
      table.low == std::bit_cast<uint32_t>(low) && table.span == std::bit_cast<uint32_t>(span) &&
      table.quality_in == quality) {
    return &table;
  }
  // Building costs one conversion per entry: worth it from a run of a
  // quarter of the table on (python/bench/arrays.py --table-sizes measures it).
  if (count < static_cast<npy_intp>(size / 4)) return nullptr;
  if (table.values == nullptr) {  // a type's table size never changes
    table.values = static_cast<float*>(std::malloc(sizeof(float) * size));
    table.entries = static_cast<Entry*>(std::malloc(sizeof(Entry) * size));
    if (table.values == nullptr || table.entries == nullptr) {
      std::free(table.values);
      std::free(table.entries);
      table.values = nullptr;
      table.entries = nullptr;
      return nullptr;
    }
  }
  table.bits = 0;
  kvrsig::WithInputRoutine(type, [&](auto&& routine) {
    for (uint32_t word = 0; word < size; ++word) {
      table.entries[word] = ReadWord(routine, type, format, low, span, word, quality);
      table.values[word] = table.entries[word].value;
    }
  });
  table.uniform = true;
  for (uint32_t word = 1; word < size && table.uniform; ++word) {
    table.uniform = table.entries[word].quality == table.entries[0].quality &&
                    table.entries[word].written == table.entries[0].written;
  }
  table.uniform_quality = table.entries[0].quality;
  table.uniform_written = table.entries[0].written;
  table.packed_form = PackedFormOf(type, format);
  FindPackedRun(table, table.packed_form, low, span, size);
  table.bits = bits;
  table.type = type;
  table.format = format;
  table.low = std::bit_cast<uint32_t>(low);
  table.span = std::bit_cast<uint32_t>(span);
  table.quality_in = quality;
  return &table;
}

// A word beyond the table: the routine itself (rare, so out of the loop).
[[gnu::noinline]] Entry ReadOutside(uint32_t type, uint32_t format, float low, float span, uint32_t word,
                                    uint16_t quality) {
  return kvrsig::WithInputRoutine(
      type, [&](auto&& routine) { return ReadWord(routine, type, format, low, span, word, quality); });
}

// The word as an unsigned 64-bit number: a negative raw is beyond every table.
template <class Raw>
uint64_t TableIndex(Raw raw) {
  return static_cast<uint64_t>(static_cast<int64_t>(raw));
}

// Contiguous raws and values: the gather alone, vectorised (the index is
// masked into the table, and the words beyond it are redone afterwards).
// Returns whether any word was beyond the table.
template <class Raw>
bool GatherValues(const float* __restrict table, uint32_t bits, npy_intp n,
                                        const Raw* __restrict raw, float* __restrict value) {
  // In 32 bits where the raw has no more (a negative one is a huge index),
  // so that the vectoriser gathers with 32-bit lanes.
  using Index = std::conditional_t<sizeof(Raw) == 8, uint64_t, uint32_t>;
  const Index mask = (Index{1} << bits) - 1;
  Index beyond = 0;
  // Not vectorised: measured here, the plain loop beat the AVX2 and AVX-512
  // gather instructions, the vectoriser's lanes loaded one by one, and four
  // 16-bit raws read as one word with two values stored as one.
  for (npy_intp i = 0; i < n; ++i) {
    const Index x = static_cast<Index>(static_cast<std::make_signed_t<Index>>(raw[i]));
    beyond |= x & ~mask;
    value[i] = table[static_cast<uint32_t>(x & mask)];
  }
  return beyond != 0;
}

// One quality word and written flag for a whole run, in the widest stores.
KVRSIG_WIDEST_VECTORS void FillRun(npy_intp n, uint16_t* __restrict quality, uint16_t quality_word,
                                   char* __restrict written, uint8_t written_flag) {
  for (npy_intp i = 0; i < n; ++i) quality[i] = quality_word;
  std::memset(written, written_flag, static_cast<size_t>(n));
}

template <class T>
bool Contiguous(const char* at, npy_intp step) {
  return step == static_cast<npy_intp>(sizeof(T)) && reinterpret_cast<uintptr_t>(at) % alignof(T) == 0;
}

// numpy hands a loop an output that is one of its inputs (out= the raws' own
// array) without a copy, as it does for its own loops, trusting the loop to
// read each element before it writes that element's results. The run loops
// do not (a table fill writes every quality word before it reads a raw, a
// flagged block is redone from its raws), so where any output's bytes meet
// any input's, the loop goes element by element instead. The test is on
// address ranges: an output interleaved with an input without touching it
// only costs the faster loops.
struct ByteRange {
  uintptr_t first, end;
};

ByteRange RangeOf(const char* at, npy_intp step, npy_intp n, size_t size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(at);
  const uintptr_t last = start + static_cast<uintptr_t>((n - 1) * step);
  return step >= 0 ? ByteRange{start, last + size} : ByteRange{last, start + size};
}

// args and steps as numpy passes them: six inputs, then three outputs.
bool OutputsMeetInputs(char** args, const npy_intp* steps, npy_intp n, const size_t (&sizes)[9]) {
  if (n <= 0) return false;
  for (int out = 6; out < 9; ++out) {
    const ByteRange o = RangeOf(args[out], steps[out], n, sizes[out]);
    for (int in = 0; in < 6; ++in) {
      const ByteRange i = RangeOf(args[in], steps[in], n, sizes[in]);
      if (o.first < i.end && i.first < o.end) return true;
    }
  }
  return false;
}

// Element by element, through the table's entries (the routine for a word
// beyond it), skipping the words [done_low, done_high) already right.
template <class Raw>
bool ReadEntries(const Table& table, npy_intp n, const char* raw, npy_intp raw_step, char* value,
                 npy_intp value_step, char* quality, npy_intp quality_step, char* written, npy_intp written_step,
                 Failure* failure, uint32_t done_low, uint32_t done_high) {
  const uint64_t size = uint64_t{1} << table.bits;
  for (npy_intp i = 0; i < n; ++i) {
    const Raw r = Load<Raw>(raw + i * raw_step);
    const uint64_t x = TableIndex(r);
    if (x - done_low < done_high - done_low) continue;
    Entry entry;
    if (x < size) [[likely]] {
      entry = table.entries[x];
    } else {
      uint32_t word;
      if (!RawOf(r, &word, failure)) return false;
      entry = ReadOutside(table.type, table.format, std::bit_cast<float>(table.low),
                          std::bit_cast<float>(table.span), word, table.quality_in);
    }
    Store(value + i * value_step, entry.value);
    Store(quality + i * quality_step, entry.quality);
    Store(written + i * written_step, static_cast<npy_bool>(entry.written));
  }
  return true;
}

// The raws a scan for words the vector pass left tests at a time.
constexpr npy_intp kScanBlock = 256;

// The start of the first block of kScanBlock raws from `from` on that holds
// a word outside [done_low, done_high), or n.
template <class Raw>
KVRSIG_WIDEST_VECTORS npy_intp NextBlockOutside(const Raw* __restrict raw, npy_intp n, npy_intp from,
                                                uint32_t done_low, uint32_t done_high) {
  using Index = std::conditional_t<sizeof(Raw) == 8, uint64_t, uint32_t>;
  const Index width = done_high - done_low;
  for (npy_intp start = from; start < n; start += kScanBlock) {
    const npy_intp end = std::min(start + kScanBlock, n);
    Index outside = 0;
    for (npy_intp i = start; i < end; ++i) {
      const Index x = static_cast<Index>(static_cast<std::make_signed_t<Index>>(raw[i]));
      outside |= static_cast<Index>(x - done_low >= width);
    }
    if (outside != 0) return start;
  }
  return n;
}

// Every argument by value, so that nothing the loop reads can alias the
// results it stores.
template <class Raw>
bool ReadByTable(const Table& table, npy_intp n, const char* raw, npy_intp raw_step, char* value,
                 npy_intp value_step, char* quality, npy_intp quality_step, char* written, npy_intp written_step,
                 Failure* failure) {
  if (n <= 0) return true;
  const uint32_t size = 1u << table.bits;
  const bool contiguous = Contiguous<uint16_t>(quality, quality_step) && written_step == 1 &&
                          Contiguous<Raw>(raw, raw_step) && Contiguous<float>(value, value_step);
  // The packed form where it covers most of the table (its words are computed
  // faster than looked up), else the gather where the table is uniform.
  const uint32_t packed_width = table.packed_high - table.packed_low;
  uint32_t done_low = 0, done_high = 0;  // the words already right after the vector pass
  bool scan = false;                     // whether to find the others block by block
  if (contiguous && packed_width >= size / 2) {
    FillRun(n, reinterpret_cast<uint16_t*>(quality), table.packed_quality, written, table.packed_written);
    const auto* raws = reinterpret_cast<const Raw*>(raw);
    auto* values = reinterpret_cast<float*>(value);
    const bool outside = table.packed_form.kind == Packed::kCount
                             ? PackedValues<Packed::kCount>(table.packed_form, std::bit_cast<float>(table.low),
                                                            std::bit_cast<float>(table.span), table.packed_low,
                                                            packed_width, n, raws, values)
                             : PackedValues<Packed::kLiveZero>(table.packed_form, std::bit_cast<float>(table.low),
                                                               std::bit_cast<float>(table.span), table.packed_low,
                                                               packed_width, n, raws, values);
    if (!outside) return true;
    done_low = table.packed_low;
    done_high = table.packed_high;
    scan = true;
  } else if (contiguous && table.uniform) {
    FillRun(n, reinterpret_cast<uint16_t*>(quality), table.uniform_quality, written, table.uniform_written);
    if (!GatherValues(table.values, table.bits, n, reinterpret_cast<const Raw*>(raw),
                      reinterpret_cast<float*>(value))) {
      return true;
    }
    done_high = size;  // every word of the table was looked up
    scan = true;
  }
  if (scan) {
    // A device off scale now and then: only the blocks holding such a word
    // are gone through again, found by a scan in vectors, not the whole run.
    const auto* raws = reinterpret_cast<const Raw*>(raw);
    for (npy_intp start = NextBlockOutside(raws, n, 0, done_low, done_high); start < n;
         start = NextBlockOutside(raws, n, start + kScanBlock, done_low, done_high)) {
      const npy_intp count = std::min(kScanBlock, n - start);
      if (!ReadEntries<Raw>(table, count, raw + start * raw_step, raw_step, value + start * value_step, value_step,
                            quality + start * quality_step, quality_step, written + start, written_step, failure,
                            done_low, done_high)) {
        return false;
      }
    }
    return true;
  }
  // Strided: element by element.
  return ReadEntries<Raw>(table, n, raw, raw_step, value, value_step, quality, quality_step, written, written_step,
                          failure, 0, 0);
}

// One type, range and format for the whole run: the routine chosen once, the
// range converted once; the quality one word (a step of 0) or one per point.
template <class Raw, class Word, class Routine>
KVRSIG_WIDEST_VECTORS bool ReadUniform(Routine routine, npy_intp n, const char* raw, npy_intp raw_step,
                                       const char* quality_in, npy_intp quality_in_step, char* value,
                                       npy_intp value_step, char* quality, npy_intp quality_step, char* written,
                                       npy_intp written_step, Failure* failure, uint32_t type, uint32_t format,
                                       float low, float span) {
  for (npy_intp i = 0; i < n; ++i) {
    uint32_t word;
    uint16_t q;
    if (!RawOf(Load<Raw>(raw + i * raw_step), &word, failure) ||
        !QualityOf(Load<Word>(quality_in + i * quality_in_step), &q, failure)) {
      return false;
    }
    const Entry entry = ReadWord(routine, type, format, low, span, word, q);
    Store(value + i * value_step, entry.value);
    Store(quality + i * quality_step, entry.quality);
    Store(written + i * written_step, static_cast<npy_bool>(entry.written));
  }
  return true;
}

// A type per element, one range, format and quality: each element looked up
// in its type's table (built the first time the type is met in a long run),
// so that no element waits on a branch chosen by its type.
struct TypeSlot {
  const Entry* entries = nullptr;
  uint64_t size = 0;  // 0: no table (yet), every word through the slow path
};

struct PerTypeState {
  TypeSlot slots[SIGCOND_COUNT];
  bool looked[SIGCOND_COUNT] = {};
};

// An element the tables do not cover: its type checked, its table looked
// for the first time, or the routine run on it.
template <class Raw, class Index>
[[gnu::noinline]] bool ReadPerTypeSlow(PerTypeState& state, Index index, Raw r, Entry* entry, Failure* failure,
                                       uint32_t format, float low, float span, uint16_t quality_in, npy_intp n) {
  uint32_t type;
  if (!TypeOf(index, &type, failure)) return false;
  if (type < SIGCOND_COUNT && !state.looked[type]) {
    state.looked[type] = true;
    if (const Table* table = TableFor(type, format, low, span, quality_in, n)) {
      state.slots[type] = TypeSlot{table->entries, uint64_t{1} << table->bits};
      const uint64_t x = TableIndex(r);
      if (x < state.slots[type].size) {
        *entry = table->entries[x];
        return true;
      }
    }
  }
  uint32_t word;
  if (!RawOf(r, &word, failure)) return false;
  *entry = ReadOutside(type, format, low, span, word, quality_in);
  return true;
}

// The loop itself, for contiguous operands (kSteps false: the steps are
// their sizes, known here) or any steps; `run` is the length of the whole
// run, which decides whether a type's table pays.
template <bool kSteps, class Raw, class Index>
bool ReadPerTypeRun(PerTypeState& state, npy_intp n, const char* types, npy_intp type_step, const char* raw,
                    npy_intp raw_step, char* value, npy_intp value_step, char* quality, npy_intp quality_step,
                    char* written, npy_intp written_step, Failure* failure, uint32_t format, float low, float span,
                    uint16_t quality_in, npy_intp run) {
  if constexpr (!kSteps) {
    type_step = sizeof(Index);
    raw_step = sizeof(Raw);
    value_step = sizeof(float);
    quality_step = sizeof(uint16_t);
    written_step = 1;
  }
  for (npy_intp i = 0; i < n; ++i) {
    const Index index = Load<Index>(types + i * type_step);
    const Raw r = Load<Raw>(raw + i * raw_step);
    const uint64_t x = TableIndex(r);
    // The entry as one 64-bit word, taken apart in registers.
    uint64_t bits;
    const bool known = static_cast<uint64_t>(index) < SIGCOND_COUNT;
    const TypeSlot& slot = state.slots[known ? static_cast<uint32_t>(index) : 0];
    if (known && x < slot.size) [[likely]] {
      bits = Load<uint64_t>(reinterpret_cast<const char*>(slot.entries + x));
    } else {
      Entry entry;
      if (!ReadPerTypeSlow(state, index, r, &entry, failure, format, low, span, quality_in, run)) return false;
      bits = Load<uint64_t>(reinterpret_cast<const char*>(&entry));
    }
    Store(value + i * value_step, static_cast<uint32_t>(bits >> kEntryValueShift));
    Store(quality + i * quality_step, static_cast<uint16_t>(bits >> kEntryQualityShift));
    Store(written + i * written_step, static_cast<uint8_t>(bits >> kEntryWrittenShift));
  }
  return true;
}

#if KVRSIG_GATHER_ENTRIES
// GCC 12's AVX-512 headers start some conversions from an "undefined"
// vector and then warn that it may be used uninitialised (GCC bug 105593,
// fixed in GCC 13); no lane of it reaches a result.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// Found once, as the module loads (the CPU model initialised first: this
// runs among the module's constructors, whose order is not the runtime's).
const bool kCpuGathersEntries = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
}();

// Sixteen elements as 32-bit lanes, signed ones sign-extended (a negative
// word or type is then beyond every table and every type); `beyond` gets the
// lanes of a 64-bit element that does not fit in 32 bits.
template <class T>
KVRSIG_AVX512 inline __m512i Lanes(const T* at, __mmask16* beyond) {
  if constexpr (sizeof(T) == 1) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return std::is_signed_v<T> ? _mm512_cvtepi8_epi32(bytes) : _mm512_cvtepu8_epi32(bytes);
  } else if constexpr (sizeof(T) == 2) {
    const __m256i halves = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return std::is_signed_v<T> ? _mm512_cvtepi16_epi32(halves) : _mm512_cvtepu16_epi32(halves);
  } else if constexpr (sizeof(T) == 4) {
    return _mm512_loadu_si512(at);
  } else {
    const __m512i low = _mm512_loadu_si512(at);
    const __m512i high = _mm512_loadu_si512(at + 8);
    const __m512i top = _mm512_set1_epi64(static_cast<long long>(0xFFFFFFFF00000000ULL));
    *beyond |= static_cast<__mmask16>(_mm512_test_epi64_mask(low, top) |
                                      (_mm512_test_epi64_mask(high, top) << 8));
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(low)), _mm512_cvtepi64_epi32(high), 1);
  }
}

// The first `count` rounded down to sixteen elements of a stretch, each
// element's 8-byte entry gathered from its type's table: the same entries
// the element-by-element loop reads, stored as the same three results, so
// the same bits by construction. Returns whether an element was flagged
// (a word beyond its type's table, a type without one, an unknown type).
// `tables` and `masks` are the stretch loop's, indexed by the type's low
// five bits.
template <class Raw, class Index>
KVRSIG_AVX512 bool GatherEntries(const Entry* const* tables, const uint64_t* masks, npy_intp count,
                                 const Index* __restrict types, const Raw* __restrict raws,
                                 float* __restrict values, uint16_t* __restrict qualities,
                                 uint8_t* __restrict written) {
  // The value is an entry's low half, which narrowing a lane to 32 bits keeps.
  static_assert(kEntryValueShift == 0 && sizeof(const Entry*) == sizeof(uint64_t));
  const __m512i tables_low = _mm512_loadu_si512(tables), tables_next = _mm512_loadu_si512(tables + 8);
  const __m512i tables_high = _mm512_loadu_si512(tables + 16), tables_last = _mm512_loadu_si512(tables + 24);
  // The masks, below 2^16, as 32-bit lanes, sixteen to a register.
  __mmask16 never = 0;
  const __m512i masks_low = Lanes(masks, &never), masks_high = Lanes(masks + 16, &never);
  const __m512i type_count = _mm512_set1_epi32(SIGCOND_COUNT);
  __mmask16 flagged = 0;
  for (npy_intp i = 0; i + 16 <= count; i += 16) {
    __mmask16 beyond = 0;
    const __m512i type = Lanes(types + i, &beyond);
    const __m512i word = Lanes(raws + i, &beyond);
    const __m512i mask = _mm512_permutex2var_epi32(masks_low, type, masks_high);
    flagged |= static_cast<__mmask16>(beyond | _mm512_test_epi32_mask(word, _mm512_andnot_si512(mask, word)) |
                                      _mm512_cmpge_epu32_mask(type, type_count) |
                                      _mm512_cmpeq_epi32_mask(mask, _mm512_setzero_si512()));
    const __m512i index = _mm512_and_si512(word, mask);
    for (int half = 0; half < 2; ++half) {
      const __m512i slot = _mm512_cvtepu32_epi64(half == 0 ? _mm512_castsi512_si256(type)
                                                           : _mm512_extracti64x4_epi64(type, 1));
      const __m512i entry_index = _mm512_cvtepu32_epi64(half == 0 ? _mm512_castsi512_si256(index)
                                                                  : _mm512_extracti64x4_epi64(index, 1));
      // Bit 4 of the type picks the second sixteen tables.
      const __mmask8 upper = _mm512_test_epi64_mask(slot, _mm512_set1_epi64(16));
      const __m512i table = _mm512_mask_blend_epi64(upper, _mm512_permutex2var_epi64(tables_low, slot, tables_next),
                                                    _mm512_permutex2var_epi64(tables_high, slot, tables_last));
      const __m512i address = _mm512_add_epi64(table, _mm512_slli_epi64(entry_index, 3));
      const __m512i entries = _mm512_i64gather_epi64(address, nullptr, 1);
      const npy_intp at = i + 8 * half;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + at), _mm512_cvtepi64_epi32(entries));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(qualities + at),
                       _mm512_cvtepi64_epi16(_mm512_srli_epi64(entries, kEntryQualityShift)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(written + at),
                       _mm512_cvtepi64_epi8(_mm512_srli_epi64(entries, kEntryWrittenShift)));
    }
  }
  return flagged != 0;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Contiguous operands, a block at a time: each element looked up in its
// type's table with no branch (its word masked into the table; a word
// beyond it or a type without a table only flags the block), and a flagged
// block done again by the loop above, which builds the tables it meets.
template <class Raw, class Index>
bool ReadPerTypeBlocks(PerTypeState& state, npy_intp n, const Index* __restrict types, const Raw* __restrict raws,
                       float* __restrict values, uint16_t* __restrict qualities, uint8_t* __restrict written,
                       Failure* failure, uint32_t format, float low, float span, uint16_t quality_in) {
  // Indexed by the type's low five bits: a type of 21 or more is flagged by
  // its own test, and its slot (no table) reads a dummy entry.
  static const Entry kNoEntry{};
  const Entry* entries[32];
  uint64_t masks[32];
  const auto refresh = [&] {
    for (uint32_t t = 0; t < 32; ++t) {
      const bool has = t < SIGCOND_COUNT && state.slots[t].size != 0;
      entries[t] = has ? state.slots[t].entries : &kNoEntry;
      masks[t] = has ? state.slots[t].size - 1 : 0;
    }
  };
  refresh();
  for (npy_intp start = 0; start < n; start += kScanBlock) {
    const npy_intp count = std::min(kScanBlock, n - start);
    uint64_t flagged = 0;
    npy_intp gathered = 0;
#if KVRSIG_GATHER_ENTRIES
    if (kCpuGathersEntries) {
      flagged = GatherEntries(entries, masks, count, types + start, raws + start, values + start,
                              qualities + start, written + start);
      gathered = count & ~npy_intp{15};
    }
#endif
    for (npy_intp i = start + gathered; i < start + count; ++i) {
      const Index index = types[i];
      const uint64_t x = TableIndex(raws[i]);
      const uint32_t slot = static_cast<uint32_t>(index) & 31u;
      const uint64_t mask = masks[slot];
      flagged |= (x & ~mask) | static_cast<uint64_t>(static_cast<uint64_t>(index) >= SIGCOND_COUNT) |
                 static_cast<uint64_t>(mask == 0);
      const uint64_t bits = Load<uint64_t>(reinterpret_cast<const char*>(entries[slot] + (x & mask)));
      values[i] = std::bit_cast<float>(static_cast<uint32_t>(bits >> kEntryValueShift));
      qualities[i] = static_cast<uint16_t>(bits >> kEntryQualityShift);
      written[i] = static_cast<uint8_t>(bits >> kEntryWrittenShift);
    }
    if (flagged != 0) {
      if (!ReadPerTypeRun<false, Raw, Index>(state, count, reinterpret_cast<const char*>(types + start), 0,
                                             reinterpret_cast<const char*>(raws + start), 0,
                                             reinterpret_cast<char*>(values + start), 0,
                                             reinterpret_cast<char*>(qualities + start), 0,
                                             reinterpret_cast<char*>(written + start), 0, failure, format, low,
                                             span, quality_in, n)) {
        return false;
      }
      refresh();
    }
  }
  return true;
}

template <class Raw, class Index>
bool ReadPerType(npy_intp n, const char* types, npy_intp type_step, const char* raw, npy_intp raw_step,
                 char* value, npy_intp value_step, char* quality, npy_intp quality_step, char* written,
                 npy_intp written_step, Failure* failure, uint32_t format, float low, float span,
                 uint16_t quality_in) {
  PerTypeState state;
  const bool contiguous = type_step == sizeof(Index) && raw_step == sizeof(Raw) && value_step == sizeof(float) &&
                          quality_step == sizeof(uint16_t) && written_step == 1;
  return contiguous ? ReadPerTypeBlocks<Raw, Index>(state, n, reinterpret_cast<const Index*>(types),
                                                      reinterpret_cast<const Raw*>(raw), reinterpret_cast<float*>(value),
                                                      reinterpret_cast<uint16_t*>(quality),
                                                      reinterpret_cast<uint8_t*>(written), failure, format, low, span,
                                                      quality_in)
                    : ReadPerTypeRun<true, Raw, Index>(state, n, types, type_step, raw, raw_step, value, value_step,
                                                        quality, quality_step, written, written_step, failure,
                                                        format, low, span, quality_in, n);
}

template <class Raw, bool kWide>
void InputLoop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
  using Op = Operands<kWide>;
  const npy_intp n = dimensions[0];
  Failure failure;
  bool ok = true;
  // Done by one of the runs of one range, format (and type or quality); else
  // the general loop below, everything per element, which is also the loop
  // for results that share memory with an input.
  bool done = false;
  constexpr size_t kSizes[9] = {sizeof(typename Op::Index), sizeof(Raw), sizeof(typename Op::Real),
                                sizeof(typename Op::Real), sizeof(typename Op::Index), sizeof(typename Op::Word),
                                sizeof(float), sizeof(uint16_t), sizeof(npy_bool)};
  if (steps[2] == 0 && steps[3] == 0 && steps[4] == 0 && n > 0 && !OutputsMeetInputs(args, steps, n, kSizes)) {
    uint32_t format;
    float low, span;
    ok = ToFloat32(Load<typename Op::Real>(args[2]), &low, "low", &failure) &&
         ToFloat32(Load<typename Op::Real>(args[3]), &span, "span", &failure) &&
         FormatOf(Load<typename Op::Index>(args[4]), &format, &failure);
    uint16_t quality = 0;
    if (ok && steps[5] == 0) ok = QualityOf(Load<typename Op::Word>(args[5]), &quality, &failure);
    uint32_t type = 0;
    if (ok && steps[0] == 0) ok = TypeOf(Load<typename Op::Index>(args[0]), &type, &failure);
    const Table* table = ok && steps[0] == 0 && steps[5] == 0 ? TableFor(type, format, low, span, quality, n)
                                                               : nullptr;
    done = !ok || table != nullptr || steps[0] == 0 || steps[5] == 0;
    if (!ok) {
    } else if (table != nullptr) {
      ok = ReadByTable<Raw>(*table, n, args[1], steps[1], args[6], steps[6], args[7], steps[7], args[8],
                            steps[8], &failure);
    } else if (steps[0] == 0) {
      ok = kvrsig::WithInputRoutine(type, [&](auto&& routine) {
        return ReadUniform<Raw, typename Op::Word>(routine, n, args[1], steps[1], args[5], steps[5], args[6],
                                                   steps[6], args[7], steps[7], args[8], steps[8], &failure, type,
                                                   format, low, span);
      });
    } else if (steps[5] == 0) {
      ok = ReadPerType<Raw, typename Op::Index>(n, args[0], steps[0], args[1], steps[1], args[6], steps[6],
                                                args[7], steps[7], args[8], steps[8], &failure, format, low,
                                                span, quality);
    }
  }
  if (!done) {
    for (npy_intp i = 0; i < n && ok; ++i) {
      uint32_t type, format, word;
      float low, span;
      uint16_t quality;
      ok = TypeOf(Load<typename Op::Index>(args[0] + i * steps[0]), &type, &failure) &&
           RawOf(Load<Raw>(args[1] + i * steps[1]), &word, &failure) &&
           ToFloat32(Load<typename Op::Real>(args[2] + i * steps[2]), &low, "low", &failure) &&
           ToFloat32(Load<typename Op::Real>(args[3] + i * steps[3]), &span, "span", &failure) &&
           FormatOf(Load<typename Op::Index>(args[4] + i * steps[4]), &format, &failure) &&
           QualityOf(Load<typename Op::Word>(args[5] + i * steps[5]), &quality, &failure);
      if (!ok) break;
      const Entry entry = kvrsig::WithInputRoutine(type, [&](auto&& routine) {
        return ReadWord(routine, type, format, low, span, word, quality);
      });
      Store(args[6] + i * steps[6], entry.value);
      Store(args[7] + i * steps[7], entry.quality);
      Store(args[8] + i * steps[8], static_cast<npy_bool>(entry.written));
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  if (!ok) Raise(failure);
}

// ---- Writing ----------------------------------------------------------------

struct Written {
  int32_t raw;
  uint16_t quality;
};

template <class Routine>
inline Written WriteValue(const Routine& routine, uint32_t type, uint32_t format, float low, float span,
                          float value, uint16_t quality) {
  int32_t raw = 0;
  routine(type, low, span, value, &raw, format, &quality);
  return Written{raw, quality};
}

template <class Value, class Routine>
KVRSIG_WIDEST_VECTORS bool WriteUniform(Routine routine, npy_intp n, const char* value, npy_intp value_step,
                                        char* raw, npy_intp raw_step, char* quality, npy_intp quality_step,
                                        char* written, npy_intp written_step, Failure* failure, uint32_t type,
                                        uint32_t format, float low, float span, uint16_t quality_in) {
  // Every known type writes all 32 bits of the raw; an unknown one nothing.
  const npy_bool writes = type < SIGCOND_COUNT;
  for (npy_intp i = 0; i < n; ++i) {
    float v;
    if (!ToFloat32(Load<Value>(value + i * value_step), &v, "value", failure)) return false;
    const Written out = WriteValue(routine, type, format, low, span, v, quality_in);
    Store(raw + i * raw_step, out.raw);
    Store(quality + i * quality_step, out.quality);
    Store(written + i * written_step, writes);
  }
  return true;
}

// Contiguous float values and results of one known type: its routine per
// element, in the widest vectors where its steps pack (arithmetic,
// selections and the truncation by selection: GCC packs the counts but
// "15AL", "Lin" and the square roots). Writing marks the quality word good
// and nothing else, whatever the value: the routine's word for the first
// element is the word for the run.
template <class Routine>
KVRSIG_WIDEST_VECTORS void WriteRun(Routine routine, npy_intp n, const float* __restrict value,
                                    int32_t* __restrict raw, uint32_t type, uint32_t format, float low,
                                    float span) {
  for (npy_intp i = 0; i < n; ++i) {
    uint16_t quality = 0;
    routine(type, low, span, value[i], &raw[i], format, &quality);
  }
}

template <class Routine>
bool WriteContiguous(Routine routine, npy_intp n, const float* value, int32_t* raw, uint16_t* quality, char* written,
                     uint32_t type, uint32_t format, float low, float span, uint16_t quality_in) {
  const Written first = WriteValue(routine, type, format, low, span, value[0], quality_in);
  FillRun(n, quality, first.quality, written, 1);
  WriteRun(routine, n, value, raw, type, format, low, span);
  return true;
}

template <class Value, bool kWide>
void OutputLoop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
  using Op = Operands<kWide>;
  const npy_intp n = dimensions[0];
  Failure failure;
  bool ok = true;
  // The element-by-element loop below is also the loop for results that
  // share memory with an input.
  constexpr size_t kSizes[9] = {sizeof(typename Op::Index), sizeof(Value), sizeof(typename Op::Real),
                                sizeof(typename Op::Real), sizeof(typename Op::Index), sizeof(typename Op::Word),
                                sizeof(int32_t), sizeof(uint16_t), sizeof(npy_bool)};
  const bool uniform = steps[0] == 0 && steps[2] == 0 && steps[3] == 0 && steps[4] == 0 && steps[5] == 0;
  if (uniform && n > 0 && !OutputsMeetInputs(args, steps, n, kSizes)) {
    uint32_t type, format;
    float low, span;
    uint16_t quality;
    ok = TypeOf(Load<typename Op::Index>(args[0]), &type, &failure) &&
         ToFloat32(Load<typename Op::Real>(args[2]), &low, "low", &failure) &&
         ToFloat32(Load<typename Op::Real>(args[3]), &span, "span", &failure) &&
         FormatOf(Load<typename Op::Index>(args[4]), &format, &failure) &&
         QualityOf(Load<typename Op::Word>(args[5]), &quality, &failure);
    if (ok && type < SIGCOND_COUNT && std::is_same_v<Value, float> && Contiguous<float>(args[1], steps[1]) &&
        Contiguous<int32_t>(args[6], steps[6]) && Contiguous<uint16_t>(args[7], steps[7]) && steps[8] == 1) {
      ok = kvrsig::WithOutputRoutine(type, [&](auto&& routine) {
        return WriteContiguous(routine, n, reinterpret_cast<const float*>(args[1]),
                               reinterpret_cast<int32_t*>(args[6]), reinterpret_cast<uint16_t*>(args[7]), args[8],
                               type, format, low, span, quality);
      });
    } else if (ok) {
      ok = kvrsig::WithOutputRoutine(type, [&](auto&& routine) {
        return WriteUniform<Value>(routine, n, args[1], steps[1], args[6], steps[6], args[7], steps[7], args[8],
                                   steps[8], &failure, type, format, low, span, quality);
      });
    }
  } else {
    for (npy_intp i = 0; i < n && ok; ++i) {
      uint32_t type, format;
      float low, span, value;
      uint16_t quality;
      ok = TypeOf(Load<typename Op::Index>(args[0] + i * steps[0]), &type, &failure) &&
           ToFloat32(Load<Value>(args[1] + i * steps[1]), &value, "value", &failure) &&
           ToFloat32(Load<typename Op::Real>(args[2] + i * steps[2]), &low, "low", &failure) &&
           ToFloat32(Load<typename Op::Real>(args[3] + i * steps[3]), &span, "span", &failure) &&
           FormatOf(Load<typename Op::Index>(args[4] + i * steps[4]), &format, &failure) &&
           QualityOf(Load<typename Op::Word>(args[5] + i * steps[5]), &quality, &failure);
      if (!ok) break;
      const Written out = kvrsig::WithOutputRoutine(type, [&](auto&& routine) {
        return WriteValue(routine, type, format, low, span, value, quality);
      });
      Store(args[6] + i * steps[6], out.raw);
      Store(args[7] + i * steps[7], out.quality);
      Store(args[8] + i * steps[8], static_cast<npy_bool>(type < SIGCOND_COUNT));
    }
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  if (!ok) Raise(failure);
}

// ---- Registration -----------------------------------------------------------

// Raws the reading loops take, in the order numpy tries them.
constexpr int kRawTypes[] = {NPY_UINT16, NPY_INT16, NPY_UINT32, NPY_INT32, NPY_INT64};
constexpr int kValueTypes[] = {NPY_FLOAT32, NPY_FLOAT64};
constexpr int kRawCount = sizeof kRawTypes / sizeof kRawTypes[0];
constexpr int kValueCount = sizeof kValueTypes / sizeof kValueTypes[0];

// Narrow loops first: numpy takes the first loop the inputs cast to safely.
PyUFuncGenericFunction kInputLoops[2 * kRawCount] = {
    InputLoop<uint16_t, false>, InputLoop<int16_t, false>, InputLoop<uint32_t, false>,
    InputLoop<int32_t, false>,  InputLoop<int64_t, false>, InputLoop<uint16_t, true>,
    InputLoop<int16_t, true>,   InputLoop<uint32_t, true>, InputLoop<int32_t, true>,
    InputLoop<int64_t, true>,
};
PyUFuncGenericFunction kOutputLoops[2 * kValueCount] = {
    OutputLoop<float, false>, OutputLoop<double, false>, OutputLoop<float, true>, OutputLoop<double, true>,
};
char kInputTypes[2 * kRawCount * 9];
char kOutputTypes[2 * kValueCount * 9];
void* kNoData[2 * kRawCount] = {};

void Signature(char* types, int second, bool wide, int result) {
  const char index = static_cast<char>(wide ? NPY_INT64 : NPY_UINT8);
  const char real = static_cast<char>(wide ? NPY_FLOAT64 : NPY_FLOAT32);
  const char word = static_cast<char>(wide ? NPY_INT64 : NPY_UINT16);
  const char signature[9] = {index, static_cast<char>(second), real, real, index, word,
                             static_cast<char>(result), static_cast<char>(NPY_UINT16), static_cast<char>(NPY_BOOL)};
  std::memcpy(types, signature, sizeof signature);
}

// What a raw, value, type, format or quality operand must not be, although
// numpy's safe casting would take some of it (a bool is an integer to numpy):
// named here, before any loop is chosen.
const char* const kInputNames[6] = {"type", "raw", "low", "span", "format", "quality"};
const char* const kOutputNames[6] = {"type", "value", "low", "span", "format", "quality"};

int Refuse(PyUFuncObject* ufunc, PyArrayObject** operands, const char* const* names, bool reading) {
  for (int i = 0; i < 6; ++i) {
    PyArrayObject* op = operands[i];
    if (op == nullptr) continue;
    const int t = PyArray_TYPE(op);
    const bool integer_arg = i != 2 && i != 3 && (i != 1 || reading);
    const bool refused = t == NPY_BOOL || PyTypeNum_ISCOMPLEX(t) || t == NPY_OBJECT || !PyTypeNum_ISNUMBER(t) ||
                         (integer_arg && !PyTypeNum_ISINTEGER(t));
    if (refused) {
      PyErr_Format(PyExc_TypeError, "%s: %s must be %s, not %s", ufunc->name, names[i],
                   integer_arg ? "integers" : "real numbers", PyArray_DESCR(op)->typeobj->tp_name);
      return -1;
    }
  }
  return 0;
}

// Always "safe" (or stricter) where numpy asks this resolver: an input cast
// to a loop's type keeps every value. numpy asks it only when no loop takes
// the input dtypes as they are, and checks out= arrays against casting=
// itself, so the package's functions pass casting="safe" as well: a float16
// or uint8 out= is then refused rather than rounded or wrapped.
NPY_CASTING SafeOnly(NPY_CASTING casting) { return casting < NPY_SAFE_CASTING ? casting : NPY_SAFE_CASTING; }

int InputResolver(PyUFuncObject* ufunc, NPY_CASTING casting, PyArrayObject** operands, PyObject* type_tup,
                  PyArray_Descr** out_dtypes) {
  if (Refuse(ufunc, operands, kInputNames, true) < 0) return -1;
  return PyUFunc_DefaultTypeResolver(ufunc, SafeOnly(casting), operands, type_tup, out_dtypes);
}

int OutputResolver(PyUFuncObject* ufunc, NPY_CASTING casting, PyArrayObject** operands, PyObject* type_tup,
                   PyArray_Descr** out_dtypes) {
  if (Refuse(ufunc, operands, kOutputNames, false) < 0) return -1;
  return PyUFunc_DefaultTypeResolver(ufunc, SafeOnly(casting), operands, type_tup, out_dtypes);
}

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "kvrsig._ufuncs",
    "The library's conversions as numpy ufuncs: to_engineering and to_raw.", -1, nullptr,
    nullptr, nullptr, nullptr, nullptr,
};

const char kInputDoc[] =
    "to_engineering(type, raw, low, span, format, quality) -> (value, quality, written)\n\n"
    "InputSigCond32 per element, every input broadcast: type a row index, raw an integer\n"
    "word (-2**31 to 2**32 - 1), low and span real numbers (rounded to float32), format\n"
    "0 to 3 (1 RAW_SIGNED, 2 RAW_32BIT), quality the word before the call. value is NaN\n"
    "and written False where the library leaves the result alone.";
const char kOutputDoc[] =
    "to_raw(type, value, low, span, format, quality) -> (raw, quality, written)\n\n"
    "OutputSigCond32 per element, every input broadcast; raw is int32 (raw & 0xFFFFFFFF\n"
    "is the word), 0 with written False for an unknown type.";

}  // namespace

PyMODINIT_FUNC PyInit__ufuncs() {
  import_array();
  import_umath();
  PyObject* module = PyModule_Create(&kModule);
  if (module == nullptr) return nullptr;
  for (int wide = 0; wide < 2; ++wide) {
    for (int i = 0; i < kRawCount; ++i) {
      Signature(&kInputTypes[(wide * kRawCount + i) * 9], kRawTypes[i], wide, NPY_FLOAT32);
    }
    for (int i = 0; i < kValueCount; ++i) {
      Signature(&kOutputTypes[(wide * kValueCount + i) * 9], kValueTypes[i], wide, NPY_INT32);
    }
  }
  PyObject* input = PyUFunc_FromFuncAndData(kInputLoops, kNoData, kInputTypes, 2 * kRawCount, 6, 3,
                                            PyUFunc_None, "to_engineering", kInputDoc, 0);
  PyObject* output = PyUFunc_FromFuncAndData(kOutputLoops, kNoData, kOutputTypes, 2 * kValueCount, 6, 3,
                                             PyUFunc_None, "to_raw", kOutputDoc, 0);
  if (input == nullptr || output == nullptr) {
    Py_XDECREF(input);
    Py_XDECREF(output);
    Py_DECREF(module);
    return nullptr;
  }
  reinterpret_cast<PyUFuncObject*>(input)->type_resolver = InputResolver;
  reinterpret_cast<PyUFuncObject*>(output)->type_resolver = OutputResolver;
  if (PyModule_AddObject(module, "to_engineering", input) < 0) {
    Py_DECREF(input);
    Py_DECREF(output);
    Py_DECREF(module);
    return nullptr;
  }
  if (PyModule_AddObject(module, "to_raw", output) < 0) {
    Py_DECREF(output);
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
