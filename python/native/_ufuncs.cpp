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
// The parts: ufunc_operands.h (the operands by name, the element checks),
// read_tables.h (the reading tables and the packed form), gather_avx512.h
// (a type per element gathered sixteen at a time), elements.h (what
// kvrsig._native shares); this file holds the loops and their registration.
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

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// The routines below truncate by selection, the form that packs in vectors
// (the library's own truncation, the same integer for every double).
#define KVRSIG_TRUNCATE_BY_SELECTION
#include "conditioning.h"
#include "elements.h"
#include "gather_avx512.h"
#include "kvrsig.h"
#include "read_tables.h"
#include "ufunc_operands.h"
#include "vector_targets.h"

namespace {

using namespace kvrsig::python;

// What one run converts with, where it is one for the run: the type (reading
// by table or one routine), the format, the range and the quality word in.
struct RunKey {
  uint32_t type = 0;
  uint32_t format = 0;
  float low = 0.0f, span = 0.0f;
  uint16_t quality = 0;
};

// The three results of one element, by name.
struct Results {
  Out result, quality, written;

  Results From(npy_intp i) const { return Results{result.From(i), quality.From(i), written.From(i)}; }
  void Put(npy_intp i, const Entry& entry) const {
    result.Put(i, entry.value);
    quality.Put(i, entry.quality);
    written.Put(i, static_cast<npy_bool>(entry.written));
  }
};

Results ResultsOf(const LoopOperands& op) { return Results{op.result, op.quality, op.written}; }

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

template <class Byte>
ByteRange RangeOf(Strided<Byte> operand, npy_intp n, size_t size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(operand.at);
  const uintptr_t last = start + static_cast<uintptr_t>((n - 1) * operand.step);
  return operand.step >= 0 ? ByteRange{start, last + size} : ByteRange{last, start + size};
}

// The item sizes: the six inputs, then the three results.
struct ItemSizes {
  size_t inputs[6];
  size_t results[3];
};

bool OutputsMeetInputs(const LoopOperands& op, const ItemSizes& sizes) {
  if (op.n <= 0) return false;
  const In inputs[6] = {op.type, op.data, op.low, op.span, op.format, op.quality_in};
  const Out results[3] = {op.result, op.quality, op.written};
  for (int out = 0; out < 3; ++out) {
    const ByteRange o = RangeOf(results[out], op.n, sizes.results[out]);
    for (int in = 0; in < 6; ++in) {
      const ByteRange i = RangeOf(inputs[in], op.n, sizes.inputs[in]);
      if (o.first < i.end && i.first < o.end) return true;
    }
  }
  return false;
}

// ---- Reading ----------------------------------------------------------------

// Element by element, through the table's entries (the routine for a word
// beyond it), skipping the words [done_low, done_high) already right.
template <class Raw>
bool ReadEntries(const Table& table, npy_intp n, In raw, const Results& out, Failure* failure, uint32_t done_low,
                 uint32_t done_high) {
  const uint64_t size = uint64_t{1} << table.bits;
  for (npy_intp i = 0; i < n; ++i) {
    const Raw r = raw.Get<Raw>(i);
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
    out.Put(i, entry);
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

// A run of one type, range, format and quality through its table. The raws
// and results do not share memory (the caller goes element by element where
// they do), so the vector passes may write every result before the raws
// they redo are read again.
template <class Raw>
bool ReadByTable(const Table& table, npy_intp n, In raw, const Results& out, Failure* failure) {
  if (n <= 0) return true;
  const uint32_t size = 1u << table.bits;
  const bool contiguous = out.quality.Contiguous<uint16_t>() && out.written.step == 1 && raw.Contiguous<Raw>() &&
                          out.result.Contiguous<float>();
  const float low = std::bit_cast<float>(table.low), span = std::bit_cast<float>(table.span);
  // The packed form where it covers most of the table (its words are computed
  // faster than looked up), else the gather where the table is uniform.
  const uint32_t packed_width = table.packed_high - table.packed_low;
  uint32_t done_low = 0, done_high = 0;  // the words already right after the vector pass
  bool scan = false;                     // whether to find the others block by block
  const Raw* raws = raw.Elements<const Raw>();
  if (contiguous && packed_width >= size / 2) {
    FillRun(n, out.quality.Elements<uint16_t>(), table.packed_quality, out.written.at, table.packed_written);
    float* values = out.result.Elements<float>();
    const bool outside = table.packed_form.kind == Packed::kCount
                             ? PackedValues<Packed::kCount>(table.packed_form, low, span, table.packed_low,
                                                            packed_width, n, raws, values)
                             : PackedValues<Packed::kLiveZero>(table.packed_form, low, span, table.packed_low,
                                                               packed_width, n, raws, values);
    if (!outside) return true;
    done_low = table.packed_low;
    done_high = table.packed_high;
    scan = true;
  } else if (contiguous && table.uniform) {
    FillRun(n, out.quality.Elements<uint16_t>(), table.uniform_quality, out.written.at, table.uniform_written);
    if (!GatherValues(table.values, table.bits, n, raws, out.result.Elements<float>())) return true;
    done_high = size;  // every word of the table was looked up
    scan = true;
  }
  if (scan) {
    // A device off scale now and then: only the blocks holding such a word
    // are gone through again, found by a scan in vectors, not the whole run.
    for (npy_intp start = NextBlockOutside(raws, n, 0, done_low, done_high); start < n;
         start = NextBlockOutside(raws, n, start + kScanBlock, done_low, done_high)) {
      const npy_intp count = std::min(kScanBlock, n - start);
      if (!ReadEntries<Raw>(table, count, raw.From(start), out.From(start), failure, done_low, done_high)) {
        return false;
      }
    }
    return true;
  }
  // Strided: element by element.
  return ReadEntries<Raw>(table, n, raw, out, failure, 0, 0);
}

// A quality word per point, element by element: each word's entry of the
// table read with quality 0, its word out (in & keep) | set; the routine
// for a word beyond the table. Skips the words [done_low, done_high).
template <class Raw, class Word>
bool ReadMaskedEntries(const Table& table, const KeepTable& keeps, npy_intp n, In raw, In quality_in,
                       const Results& out, Failure* failure, uint32_t done_low, uint32_t done_high) {
  const uint64_t size = uint64_t{1} << table.bits;
  for (npy_intp i = 0; i < n; ++i) {
    const Raw r = raw.Get<Raw>(i);
    const uint64_t x = TableIndex(r);
    if (x - done_low < done_high - done_low) continue;
    // The raw checked before the quality word, as the other loops check them.
    uint32_t word = 0;
    uint16_t q;
    if ((x >= size && !RawOf(r, &word, failure)) || !QualityOf(quality_in.Get<Word>(i), &q, failure)) return false;
    Entry entry;
    if (x < size) [[likely]] {
      entry = table.entries[x];
      entry.quality = static_cast<uint16_t>((q & keeps.keeps[x]) | entry.quality);
    } else {
      entry = ReadOutside(table.type, table.format, std::bit_cast<float>(table.low),
                          std::bit_cast<float>(table.span), word, q);
    }
    out.Put(i, entry);
  }
  return true;
}

// Every word out of a run whose words all keep and set the same bits.
KVRSIG_WIDEST_VECTORS void MaskRun(npy_intp n, const uint16_t* __restrict quality_in, uint16_t keep, uint16_t set,
                                   uint16_t* __restrict quality, char* __restrict written, uint8_t written_flag) {
  for (npy_intp i = 0; i < n; ++i) quality[i] = static_cast<uint16_t>((quality_in[i] & keep) | set);
  std::memset(written, written_flag, static_cast<size_t>(n));
}

// One type, range and format with a quality word per point, through the
// type's table read with quality 0 and its keep masks. Where the operands are
// contiguous and every word of the table keeps and sets the same bits, the
// words out are masked in vectors and the values computed or gathered as
// ReadByTable does; the blocks holding a word beyond the table are redone.
template <class Raw, class Word>
bool ReadByMasks(const Table& table, const KeepTable& keeps, npy_intp n, In raw, In quality_in, const Results& out,
                 Failure* failure) {
  if (n <= 0) return true;
  const uint32_t size = 1u << table.bits;
  const bool vectors = std::is_same_v<Word, uint16_t> && table.uniform && keeps.uniform &&
                       quality_in.Contiguous<uint16_t>() && out.quality.Contiguous<uint16_t>() &&
                       out.written.step == 1 && raw.Contiguous<Raw>() && out.result.Contiguous<float>();
  if (!vectors) return ReadMaskedEntries<Raw, Word>(table, keeps, n, raw, quality_in, out, failure, 0, 0);
  const Raw* raws = raw.Elements<const Raw>();
  float* values = out.result.Elements<float>();
  MaskRun(n, quality_in.Elements<const uint16_t>(), keeps.uniform_keep, table.uniform_quality,
          out.quality.Elements<uint16_t>(), out.written.at, table.uniform_written);
  const float low = std::bit_cast<float>(table.low), span = std::bit_cast<float>(table.span);
  const uint32_t packed_width = table.packed_high - table.packed_low;
  uint32_t done_low = 0, done_high = size;
  bool outside;
  if (packed_width >= size / 2) {
    outside = table.packed_form.kind == Packed::kCount
                  ? PackedValues<Packed::kCount>(table.packed_form, low, span, table.packed_low, packed_width, n,
                                                 raws, values)
                  : PackedValues<Packed::kLiveZero>(table.packed_form, low, span, table.packed_low, packed_width,
                                                    n, raws, values);
    done_low = table.packed_low;
    done_high = table.packed_high;
  } else {
    outside = GatherValues(table.values, table.bits, n, raws, values);
  }
  if (!outside) return true;
  for (npy_intp start = NextBlockOutside(raws, n, 0, done_low, done_high); start < n;
       start = NextBlockOutside(raws, n, start + kScanBlock, done_low, done_high)) {
    const npy_intp count = std::min(kScanBlock, n - start);
    if (!ReadMaskedEntries<Raw, Word>(table, keeps, count, raw.From(start), quality_in.From(start), out.From(start),
                                      failure, done_low, done_high)) {
      return false;
    }
  }
  return true;
}

// One type, range and format for the whole run: the routine chosen once, the
// range converted once; the quality one word (a step of 0) or one per point.
template <class Raw, class Word, class Routine>
KVRSIG_WIDEST_VECTORS bool ReadUniform(Routine routine, npy_intp n, In raw, In quality_in, const Results& out,
                                       Failure* failure, const RunKey& key) {
  for (npy_intp i = 0; i < n; ++i) {
    uint32_t word;
    uint16_t q;
    if (!RawOf(raw.Get<Raw>(i), &word, failure) || !QualityOf(quality_in.Get<Word>(i), &q, failure)) {
      return false;
    }
    out.Put(i, ReadWord(routine, key.type, key.format, key.low, key.span, word, q));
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
// for the first time, or the routine run on it. `run` is the length of the
// whole run, which decides whether a type's table pays.
template <class Raw, class Index>
[[gnu::noinline]] bool ReadPerTypeSlow(PerTypeState& state, Index index, Raw r, Entry* entry, Failure* failure,
                                       const RunKey& key, npy_intp run) {
  uint32_t type;
  if (!TypeOf(index, &type, failure)) return false;
  if (type < SIGCOND_COUNT && !state.looked[type]) {
    state.looked[type] = true;
    if (const Table* table = TableFor(type, key.format, key.low, key.span, key.quality, run)) {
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
  *entry = ReadOutside(type, key.format, key.low, key.span, word, key.quality);
  return true;
}

// The loop itself, for any steps (kContiguous: the operands' steps are their
// item sizes, known here, which the compiler then folds in).
template <bool kContiguous, class Raw, class Index>
bool ReadPerTypeRun(PerTypeState& state, npy_intp n, In types, In raw, Results out, Failure* failure,
                    const RunKey& key, npy_intp run) {
  if constexpr (kContiguous) {
    types.step = sizeof(Index);
    raw.step = sizeof(Raw);
    out.result.step = sizeof(float);
    out.quality.step = sizeof(uint16_t);
    out.written.step = 1;
  }
  for (npy_intp i = 0; i < n; ++i) {
    const Index index = types.Get<Index>(i);
    const Raw r = raw.Get<Raw>(i);
    const uint64_t x = TableIndex(r);
    // The entry as one 64-bit word, taken apart in registers.
    uint64_t bits;
    const bool known = static_cast<uint64_t>(index) < SIGCOND_COUNT;
    const TypeSlot& slot = state.slots[known ? static_cast<uint32_t>(index) : 0];
    if (known && x < slot.size) [[likely]] {
      bits = Load<uint64_t>(reinterpret_cast<const char*>(slot.entries + x));
    } else {
      Entry entry;
      if (!ReadPerTypeSlow(state, index, r, &entry, failure, key, run)) return false;
      bits = Load<uint64_t>(reinterpret_cast<const char*>(&entry));
    }
    out.result.Put(i, static_cast<uint32_t>(bits >> kEntryValueShift));
    out.quality.Put(i, static_cast<uint16_t>(bits >> kEntryQualityShift));
    out.written.Put(i, static_cast<uint8_t>(bits >> kEntryWrittenShift));
  }
  return true;
}

// Contiguous operands, a block at a time: each element looked up in its
// type's table with no branch (its word masked into the table; a word
// beyond it or a type without a table only flags the block), and a flagged
// block done again by the loop above, which builds the tables it meets.
template <class Raw, class Index>
bool ReadPerTypeBlocks(PerTypeState& state, npy_intp n, In type_operand, In raw_operand, const Results& out,
                       Failure* failure, const RunKey& key) {
  const Index* __restrict types = type_operand.Elements<const Index>();
  const Raw* __restrict raws = raw_operand.Elements<const Raw>();
  float* __restrict values = out.result.Elements<float>();
  uint16_t* __restrict qualities = out.quality.Elements<uint16_t>();
  uint8_t* __restrict written = out.written.Elements<uint8_t>();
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
      if (!ReadPerTypeRun<true, Raw, Index>(state, count, type_operand.From(start), raw_operand.From(start),
                                            out.From(start), failure, key, n)) {
        return false;
      }
      refresh();
    }
  }
  return true;
}

template <class Raw, class Index>
bool ReadPerType(npy_intp n, In types, In raw, const Results& out, Failure* failure, const RunKey& key) {
  PerTypeState state;
  const bool contiguous = types.step == sizeof(Index) && raw.step == sizeof(Raw) && out.result.step == sizeof(float) &&
                          out.quality.step == sizeof(uint16_t) && out.written.step == 1;
  return contiguous ? ReadPerTypeBlocks<Raw, Index>(state, n, types, raw, out, failure, key)
                    : ReadPerTypeRun<false, Raw, Index>(state, n, types, raw, out, failure, key, n);
}

template <class Raw, bool kWide>
void InputLoop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
  using Op = Operands<kWide>;
  const LoopOperands op = LoopOperands::Of(args, dimensions, steps);
  const npy_intp n = op.n;
  const Results out = ResultsOf(op);
  Failure failure;
  bool ok = true;
  // Done by one of the runs of one range, format (and type or quality); else
  // the general loop below, everything per element, which is also the loop
  // for results that share memory with an input.
  bool done = false;
  constexpr ItemSizes kSizes{{sizeof(typename Op::Index), sizeof(Raw), sizeof(typename Op::Real),
                              sizeof(typename Op::Real), sizeof(typename Op::Index), sizeof(typename Op::Word)},
                             {sizeof(float), sizeof(uint16_t), sizeof(npy_bool)}};
  if (op.low.Constant() && op.span.Constant() && op.format.Constant() && n > 0 && !OutputsMeetInputs(op, kSizes)) {
    RunKey key;
    ok = ToFloat32(op.low.Get<typename Op::Real>(0), &key.low, "low", &failure) &&
         ToFloat32(op.span.Get<typename Op::Real>(0), &key.span, "span", &failure) &&
         FormatOf(op.format.Get<typename Op::Index>(0), &key.format, &failure);
    if (ok && op.quality_in.Constant()) ok = QualityOf(op.quality_in.Get<typename Op::Word>(0), &key.quality, &failure);
    if (ok && op.type.Constant()) ok = TypeOf(op.type.Get<typename Op::Index>(0), &key.type, &failure);
    const Table* table = ok && op.type.Constant() && op.quality_in.Constant()
                             ? TableFor(key.type, key.format, key.low, key.span, key.quality, n)
                             : nullptr;
    done = !ok || table != nullptr || op.type.Constant() || op.quality_in.Constant();
    if (!ok) {
    } else if (table != nullptr) {
      ok = ReadByTable<Raw>(*table, n, op.data, out, &failure);
    } else if (op.type.Constant()) {
      // A quality word per point: by the table read with quality 0 and its
      // keep masks, else the routine per element. The table and the masks
      // cost four conversions a word to build: worth it from a run of four
      // times the table's size on, or of its size once they are built.
      const npy_intp size = key.type < SIGCOND_COUNT ? npy_intp{1} << kTableBits[key.type] : 0;
      const bool long_run = size != 0 && (n >= 4 * size ||
                                          (n >= size && KeepsBuiltFor(key.type, key.format, key.low, key.span)));
      const Table* masked = long_run ? TableFor(key.type, key.format, key.low, key.span, 0, n) : nullptr;
      const KeepTable* keeps = masked != nullptr ? KeepsFor(*masked) : nullptr;
      if (keeps != nullptr) {
        ok = ReadByMasks<Raw, typename Op::Word>(*masked, *keeps, n, op.data, op.quality_in, out, &failure);
      } else {
        ok = kvrsig::WithInputRoutine(key.type, [&](auto&& routine) {
          return ReadUniform<Raw, typename Op::Word>(routine, n, op.data, op.quality_in, out, &failure, key);
        });
      }
    } else if (op.quality_in.Constant()) {
      ok = ReadPerType<Raw, typename Op::Index>(n, op.type, op.data, out, &failure, key);
    }
  }
  if (!done) {
    for (npy_intp i = 0; i < n && ok; ++i) {
      uint32_t type, format, word;
      float low, span;
      uint16_t quality;
      ok = TypeOf(op.type.Get<typename Op::Index>(i), &type, &failure) &&
           RawOf(op.data.Get<Raw>(i), &word, &failure) &&
           ToFloat32(op.low.Get<typename Op::Real>(i), &low, "low", &failure) &&
           ToFloat32(op.span.Get<typename Op::Real>(i), &span, "span", &failure) &&
           FormatOf(op.format.Get<typename Op::Index>(i), &format, &failure) &&
           QualityOf(op.quality_in.Get<typename Op::Word>(i), &quality, &failure);
      if (!ok) break;
      out.Put(i, kvrsig::WithInputRoutine(type, [&](auto&& routine) {
        return ReadWord(routine, type, format, low, span, word, quality);
      }));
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
inline Written WriteValue(const Routine& routine, const RunKey& key, float value, uint16_t quality) {
  int32_t raw = 0;
  routine(key.type, key.low, key.span, value, &raw, key.format, &quality);
  return Written{raw, quality};
}

template <class Value, class Routine>
KVRSIG_WIDEST_VECTORS bool WriteUniform(Routine routine, npy_intp n, In value, const Results& out, Failure* failure,
                                        const RunKey& key) {
  // Every known type writes all 32 bits of the raw; an unknown one nothing.
  const npy_bool writes = key.type < SIGCOND_COUNT;
  for (npy_intp i = 0; i < n; ++i) {
    float v;
    if (!ToFloat32(value.Get<Value>(i), &v, "value", failure)) return false;
    const Written result = WriteValue(routine, key, v, key.quality);
    out.result.Put(i, result.raw);
    out.quality.Put(i, result.quality);
    out.written.Put(i, writes);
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
                                    int32_t* __restrict raw, RunKey key) {
  for (npy_intp i = 0; i < n; ++i) {
    uint16_t quality = 0;
    routine(key.type, key.low, key.span, value[i], &raw[i], key.format, &quality);
  }
}

template <class Routine>
bool WriteContiguous(Routine routine, npy_intp n, In value, const Results& out, const RunKey& key) {
  const float* values = value.Elements<const float>();
  const Written first = WriteValue(routine, key, values[0], key.quality);
  FillRun(n, out.quality.Elements<uint16_t>(), first.quality, out.written.at, 1);
  WriteRun(routine, n, values, out.result.Elements<int32_t>(), key);
  return true;
}

template <class Value, bool kWide>
void OutputLoop(char** args, const npy_intp* dimensions, const npy_intp* steps, void*) {
  using Op = Operands<kWide>;
  const LoopOperands op = LoopOperands::Of(args, dimensions, steps);
  const npy_intp n = op.n;
  const Results out = ResultsOf(op);
  Failure failure;
  bool ok = true;
  // The element-by-element loop below is also the loop for results that
  // share memory with an input.
  constexpr ItemSizes kSizes{{sizeof(typename Op::Index), sizeof(Value), sizeof(typename Op::Real),
                              sizeof(typename Op::Real), sizeof(typename Op::Index), sizeof(typename Op::Word)},
                             {sizeof(int32_t), sizeof(uint16_t), sizeof(npy_bool)}};
  const bool uniform = op.type.Constant() && op.low.Constant() && op.span.Constant() && op.format.Constant() &&
                       op.quality_in.Constant();
  if (uniform && n > 0 && !OutputsMeetInputs(op, kSizes)) {
    RunKey key;
    ok = TypeOf(op.type.Get<typename Op::Index>(0), &key.type, &failure) &&
         ToFloat32(op.low.Get<typename Op::Real>(0), &key.low, "low", &failure) &&
         ToFloat32(op.span.Get<typename Op::Real>(0), &key.span, "span", &failure) &&
         FormatOf(op.format.Get<typename Op::Index>(0), &key.format, &failure) &&
         QualityOf(op.quality_in.Get<typename Op::Word>(0), &key.quality, &failure);
    if (ok && key.type < SIGCOND_COUNT && std::is_same_v<Value, float> && op.data.Contiguous<float>() &&
        op.result.Contiguous<int32_t>() && op.quality.Contiguous<uint16_t>() && op.written.step == 1) {
      ok = kvrsig::WithOutputRoutine(key.type, [&](auto&& routine) {
        return WriteContiguous(routine, n, op.data, out, key);
      });
    } else if (ok) {
      ok = kvrsig::WithOutputRoutine(key.type, [&](auto&& routine) {
        return WriteUniform<Value>(routine, n, op.data, out, &failure, key);
      });
    }
  } else {
    for (npy_intp i = 0; i < n && ok; ++i) {
      RunKey key;
      float value;
      ok = TypeOf(op.type.Get<typename Op::Index>(i), &key.type, &failure) &&
           ToFloat32(op.data.Get<Value>(i), &value, "value", &failure) &&
           ToFloat32(op.low.Get<typename Op::Real>(i), &key.low, "low", &failure) &&
           ToFloat32(op.span.Get<typename Op::Real>(i), &key.span, "span", &failure) &&
           FormatOf(op.format.Get<typename Op::Index>(i), &key.format, &failure) &&
           QualityOf(op.quality_in.Get<typename Op::Word>(i), &key.quality, &failure);
      if (!ok) break;
      const Written result = kvrsig::WithOutputRoutine(key.type, [&](auto&& routine) {
        return WriteValue(routine, key, value, key.quality);
      });
      out.result.Put(i, result.raw);
      out.quality.Put(i, result.quality);
      out.written.Put(i, static_cast<npy_bool>(key.type < SIGCOND_COUNT));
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
