// no_allocation_test.cpp - none of the six functions touches the heap, on any
// path: a host calls the conversions on every read and write of every point,
// often from threads where an allocation (and its lock) is not allowed.
//
// This executable replaces malloc and its relatives with versions that count
// calls while a test has armed them, and forward to the C library's own
// allocator. The library is a separate shared object, so every allocation it
// made, directly or through operator new, would come through here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kvrsig.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVRSIG_ALLOC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KVRSIG_ALLOC_SANITIZED 1
#endif
#endif

// The sanitizers bring allocators of their own, and other C libraries have no
// __libc_malloc to forward to: there the count is not taken.
#if defined(__GLIBC__) && !defined(KVRSIG_ALLOC_SANITIZED)
#define KVRSIG_ALLOC_COUNTING 1
#endif

namespace {
// Plain globals: the tests run on one thread, and the counting functions must
// not depend on anything that could itself allocate.
bool g_armed = false;
unsigned long g_allocations = 0;
}  // namespace

#if KVRSIG_ALLOC_COUNTING
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

static void Count() {
  if (g_armed) ++g_allocations;
}

void* malloc(size_t size) noexcept {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
  Count();
  return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) noexcept {
  Count();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return 12;  // ENOMEM
  *block = p;
  return 0;
}
void free(void* block) noexcept {
  Count();  // a free means an allocation happened somewhere, too
  __libc_free(block);
}
}  // extern "C"
#endif

namespace {

// Arms the counter for the lifetime of the object; nothing that may allocate
// (no gtest assertion, no std::string) runs while it is armed.
class Armed {
 public:
  Armed() {
    g_allocations = 0;
    g_armed = true;
  }
  ~Armed() { g_armed = false; }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;
};

// A macro, as GTEST_SKIP only leaves the function it is written in.
#if KVRSIG_ALLOC_COUNTING
#define SKIP_UNLESS_COUNTING() static_cast<void>(0)
#else
#define SKIP_UNLESS_COUNTING() \
  GTEST_SKIP() << "allocations are not counted in this build (sanitizer or non-glibc C library)"
#endif

// Raw words that reach every input path: in-range counts, each family's
// boundaries, bit 15, bit 31, invalid BCD digits, words below the live zero.
const uint32_t kRawValues[] = {0,          1,          255,        256,        800,
                               819,        4000,       4001,       4095,       4096,
                               6553,       8191,       8192,       9999,       0x999,
                               0x99A,      0x9999,     0xA000,     0x7FFF,     0x8000,
                               0xFFFF,     0x10000,    32767,      32768,      16777217,
                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFF999, 0x1234};

const float kEngValues[] = {0.0f,     50.0f,    100.0f,   -0.7f,    -2.0f,   -100.0f,
                            100.06f,  1000.0f,  3.0e9f,   1.0e20f,  -1.0e20f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};

// eguLow/eguSpan pairs: an ordinary range, 4-20 mA, a reversed one, a zero span.
const float kRanges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}, {100.0f, -100.0f}, {7.0f, 0.0f}};

const uint32_t kFormats[] = {0, RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT, 0x3FFFFFFF};

// Known types, the first unknown one, and unknown ones with bit 31 set.
const SigCondType kTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,          10,        11,
                              12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0x7FFFFFFF, 0xFFFFFFFF};

TEST(NoAllocation, CounterSeesAllocationsMadeInsideAnotherSharedObject) {
  SKIP_UNLESS_COUNTING();
  // strdup allocates inside the C library, as the conversion library would
  // from its own shared object; the volatile pointer keeps the compiler from
  // removing the allocation and its free.
  char* (*volatile duplicate)(const char*) = strdup;
  void (*volatile release)(void*) = free;
  unsigned long seen = 0;
  {
    Armed armed;
    release(duplicate("12AL"));
    seen = g_allocations;
  }
  EXPECT_GE(seen, 2u) << "the counting allocator is not in use: this test would prove nothing";
}

TEST(NoAllocation, ConversionsOfEveryTypeOnEveryPath) {
  SKIP_UNLESS_COUNTING();
  unsigned long calls = 0;
  unsigned long seen = 0;
  {
    Armed armed;
    for (SigCondType type : kTypes) {
      for (const auto& range : kRanges) {
        for (uint32_t rawFormat : kFormats) {
          for (uint32_t raw : kRawValues) {
            float eng = -1.0f;
            uint16_t quality = 0x1234;
            InputSigCond32(type, range[0], range[1], raw, &eng, rawFormat, &quality);
            ++calls;
          }
          for (float value : kEngValues) {
            int32_t raw = -1;
            uint16_t quality = 0x1234;
            OutputSigCond32(type, range[0], range[1], value, &raw, rawFormat, &quality);
            ++calls;
          }
        }
      }
    }
    seen = g_allocations;
  }
  EXPECT_EQ(seen, 0u) << "over " << calls << " conversion calls";
}

TEST(NoAllocation, CatalogueOnEveryPath) {
  SKIP_UNLESS_COUNTING();
  const std::vector<std::string> texts = {
      "",     "None", "none", "12BN", "12al", "15BN", "15AL", "Lin",  "LIN",  "3BCD",
      "4bcd", "13BN", "13AL", "8BN",  "8AL",  "LVZ",  "LZ12", "LZ15", "SQR",  "sq12",
      "SQ15", "REG",  "15RN", "12CL", "12B",  "Lin ", "No Signal Conditioning",
      std::string(300, 'x')};
  unsigned long seen = 0;
  {
    Armed armed;
    char code[SIGCOND_CODE_CAPACITY];
    char desc[SIGCOND_DESC_CAPACITY];
    // Whole enumerations with room to spare, with a code buffer one short,
    // and past the end.
    for (uint32_t codeRoom : {uint32_t{SIGCOND_CODE_CAPACITY}, uint32_t{4}, uint32_t{0}}) {
      uint32_t codeLen = codeRoom;
      uint32_t descLen = sizeof desc;
      GetFirstSigCond(code, &codeLen, desc, &descLen);
      for (int i = 0; i < 25; ++i) {
        codeLen = codeRoom;
        descLen = sizeof desc;
        GetNextSigCond(code, &codeLen, desc, &descLen);
      }
    }
    for (SigCondType type : kTypes) {
      for (uint32_t descRoom : {uint32_t{SIGCOND_DESC_CAPACITY}, uint32_t{12}, uint32_t{0}}) {
        uint32_t codeLen = sizeof code;
        uint32_t descLen = descRoom;
        DisplaySigCond(type, code, &codeLen, desc, &descLen);
      }
    }
    for (const std::string& text : texts) {
      SigCondType type = 0;
      ParseSigCond(text.c_str(), &type);
    }
    seen = g_allocations;
  }
  EXPECT_EQ(seen, 0u);
}

}  // namespace
