// gather_avx512.h - a type per element on x86-64 with AVX-512: each element's
// 8-byte entry gathered from its own type's table sixteen at a time, the
// same entries the element-by-element loop reads, stored as the same three
// results. The loop of kvrsig._ufuncs takes it where the CPU has AVX-512 F,
// BW, DQ and VL (found when the module loads).
#ifndef KVRSIG_PYTHON_GATHER_AVX512_H
#define KVRSIG_PYTHON_GATHER_AVX512_H

#include <cstdint>
#include <type_traits>

#include "read_tables.h"
#include "vector_targets.h"

namespace kvrsig::python {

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
inline const bool kCpuGathersEntries = [] {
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

}  // namespace kvrsig::python

#endif
