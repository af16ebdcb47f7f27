// vector_targets.h - which vector instructions the loops of kvrsig._ufuncs are
// compiled for. -ffp-contract=off forbids fused multiply-adds in every clone,
// and the packed IEEE operations round as the scalar ones do, so every clone
// gives the same bits.
#ifndef KVRSIG_PYTHON_VECTOR_TARGETS_H
#define KVRSIG_PYTHON_VECTOR_TARGETS_H

// x86-64 only: the x86-64-v4 level (AVX-512 F, BW, DQ, VL) is what lets GCC
// use 512-bit vectors for these loops; a 32-bit build keeps its baseline. The
// clone is chosen when the module loads (GCC's target_clones).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__)
#define KVRSIG_WIDEST_VECTORS __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KVRSIG_WIDEST_VECTORS
#endif

// x86-64 with AVX-512 (F, BW, DQ, VL), found when the module loads: a type
// per element gathers its entries sixteen at a time (gather_avx512.h).
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define KVRSIG_GATHER_ENTRIES 1
#define KVRSIG_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define KVRSIG_GATHER_ENTRIES 0
#endif

#endif
