// read_tables.h - the reading tables of kvrsig._ufuncs: for one type, range,
// format and quality word, every result for the words of the type's scale
// (2^8 to 2^16), computed once by the type's own routine and looked up, the
// same bits by construction; and the type's packed form, its common steps
// written so that they run in vectors, trusted only for the run of words
// where building the table found it gave the routine's results bit for bit.
#ifndef KVRSIG_PYTHON_READ_TABLES_H
#define KVRSIG_PYTHON_READ_TABLES_H

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/ndarraytypes.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "conditioning.h"
#include "elements.h"
#include "host/registers.h"
#include "kvrsig.h"
#include "vector_targets.h"

namespace kvrsig::python {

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

inline PackedForm PackedFormOf(uint32_t type, uint32_t format) {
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
inline thread_local Table t_tables[SIGCOND_COUNT];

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
inline void FindPackedRun(Table& table, const PackedForm& form, float low, float span, uint32_t size) {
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
inline const Table* TableFor(uint32_t type, uint32_t format, float low, float span, uint16_t quality,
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

// What a reading does to the quality word in. Every update the routines
// make is a mask and an OR (the good mark ORed in, a status replacing the low
// byte), so for each word the word out is (in & keep) | set: set is the word
// out for 0 (the entry of the table read with quality 0), keep | set the word
// out for 0xFFFF. Built beside such a table, for a run with a quality word
// per point; checked when built against two more words in and against the
// value and written flag (which no quality word in may change), and not used
// for a key where anything differs.
struct KeepTable {
  uint32_t type = 0, format = 0, low = 0, span = 0;
  uint32_t bits = 0;     // log2 of the words held; 0: empty
  bool exact = false;    // whether the check held (else the key is not read by masks)
  bool uniform = false;  // whether every word keeps the same bits
  uint16_t uniform_keep = 0;
  uint16_t* keeps = nullptr;
  ~KeepTable() { std::free(keeps); }
};
inline thread_local KeepTable t_keeps[SIGCOND_COUNT];

// Whether the keep masks of this key are built already.
inline bool KeepsBuiltFor(uint32_t type, uint32_t format, float low, float span) {
  const KeepTable& keeps = t_keeps[type];
  return keeps.bits != 0 && keeps.type == type && keeps.format == format &&
         keeps.low == std::bit_cast<uint32_t>(low) && keeps.span == std::bit_cast<uint32_t>(span);
}

// The keep masks of `table` (a table read with quality 0), or nullptr where
// they cannot be had or the check failed.
inline const KeepTable* KeepsFor(const Table& table) {
  if (table.quality_in != 0 || table.bits == 0) return nullptr;
  KeepTable& keeps = t_keeps[table.type];
  if (keeps.bits == table.bits && keeps.type == table.type && keeps.format == table.format &&
      keeps.low == table.low && keeps.span == table.span) {
    return keeps.exact ? &keeps : nullptr;
  }
  const uint32_t size = 1u << table.bits;
  if (keeps.keeps == nullptr) {  // a type's table size never changes
    keeps.keeps = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * size));
    if (keeps.keeps == nullptr) return nullptr;
  }
  keeps.bits = 0;
  const float low = std::bit_cast<float>(table.low), span = std::bit_cast<float>(table.span);
  bool exact = true;
  kvrsig::WithInputRoutine(table.type, [&](auto&& routine) {
    for (uint32_t word = 0; word < size && exact; ++word) {
      const Entry& set = table.entries[word];
      const Entry all = ReadWord(routine, table.type, table.format, low, span, word, 0xFFFF);
      exact = std::bit_cast<uint32_t>(all.value) == std::bit_cast<uint32_t>(set.value) && all.written == set.written;
      for (const uint16_t probe : {uint16_t{0x5A3C}, uint16_t{0xA5C3}}) {
        const Entry other = ReadWord(routine, table.type, table.format, low, span, word, probe);
        exact = exact && other.quality == ((probe & all.quality) | set.quality) &&
                std::bit_cast<uint32_t>(other.value) == std::bit_cast<uint32_t>(set.value) &&
                other.written == set.written;
      }
      keeps.keeps[word] = all.quality;
    }
  });
  keeps.exact = exact;
  keeps.uniform = exact;
  for (uint32_t word = 1; word < size && keeps.uniform; ++word) keeps.uniform = keeps.keeps[word] == keeps.keeps[0];
  keeps.uniform_keep = keeps.keeps[0];
  keeps.bits = table.bits;
  keeps.type = table.type;
  keeps.format = table.format;
  keeps.low = table.low;
  keeps.span = table.span;
  return exact ? &keeps : nullptr;
}

// A word beyond the table: the routine itself (rare, so out of the loop).
[[gnu::noinline]] inline Entry ReadOutside(uint32_t type, uint32_t format, float low, float span, uint32_t word,
                                    uint16_t quality) {
  return kvrsig::WithInputRoutine(
      type, [&](auto&& routine) { return ReadWord(routine, type, format, low, span, word, quality); });
}

// The word as an unsigned 64-bit number: a negative raw is beyond every table.
template <class Raw>
uint64_t TableIndex(Raw raw) {
  return static_cast<uint64_t>(static_cast<int64_t>(raw));
}

}  // namespace kvrsig::python

#endif
