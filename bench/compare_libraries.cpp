// compare_libraries.cpp - kvrsig-compare-libraries: runs every exported
// function of two builds of the library on the same arguments and reports
// every difference in a result's bits, in whether a result was written, in a
// quality word, a return code, a length word or a byte of a text buffer.
// A faster build must show none before it replaces the one it is faster than.
//
//   kvrsig-compare-libraries REFERENCE.so CANDIDATE.so [--full] [--threads N]
//
// Always: the catalogue functions over every text of up to 3 bytes, every 4-
// and 5-byte text over a 69-byte alphabet, every type and buffer capacity;
// the conversions of every type (and of 21, 22) over the raw words 0 to
// 69999 and 2^21 random raw words and engineering values at each of seven
// ranges. With --full also every 32-bit raw word and every float bit pattern
// at the range 0 to 100 (some minutes on all cores). The conversions run on
// N threads, every core by default.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvrsig.h"
#include "workload.h"

namespace {

using namespace kvrsig_bench;
using kvrsig_host::EnumerateFn;

Library g_a, g_b;
unsigned g_threads = 0;  // 0: every core
std::atomic<uint64_t> g_differences{0};
std::atomic<uint64_t> g_calls{0};

bool Report() { return g_differences.fetch_add(1) < 25; }

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

// A quality word whose low byte varies with the value, so that every update
// meets set and clear limit bits.
uint16_t QualityFor(uint32_t salt) { return static_cast<uint16_t>(0xA500u | (salt * 2654435761u >> 24)); }

void In(SigCondType type, float low, float span, uint32_t raw, uint32_t rawFormat) {
  const uint16_t q0 = QualityFor(raw);
  // A NaN payload that no conversion makes marks a result left untouched.
  const uint32_t untouched = 0x7FA5A5A5u;
  float ea, eb;
  std::memcpy(&ea, &untouched, sizeof ea);
  std::memcpy(&eb, &untouched, sizeof eb);
  uint16_t qa = q0, qb = q0;
  g_a.input(type, low, span, raw, &ea, rawFormat, &qa);
  g_b.input(type, low, span, raw, &eb, rawFormat, &qb);
  if ((Bits(ea) != Bits(eb) || qa != qb) && Report())
    std::printf("input type %u low %a span %a raw 0x%08x format 0x%08x: %08x q %04x, %08x q %04x\n",
                type, low, span, raw, rawFormat, Bits(ea), qa, Bits(eb), qb);
}

void Out(SigCondType type, float low, float span, float eng, uint32_t rawFormat) {
  const uint16_t q0 = QualityFor(Bits(eng));
  int32_t ra = 0x5A5A5A5A, rb = 0x5A5A5A5A;
  uint16_t qa = q0, qb = q0;
  g_a.output(type, low, span, eng, &ra, rawFormat, &qa);
  g_b.output(type, low, span, eng, &rb, rawFormat, &qb);
  if ((ra != rb || qa != qb) && Report())
    std::printf("output type %u low %a span %a eng %a format 0x%08x: %08x q %04x, %08x q %04x\n",
                type, low, span, eng, rawFormat, static_cast<uint32_t>(ra), qa,
                static_cast<uint32_t>(rb), qb);
}

void CompareConversions(bool full) {
  const uint32_t formats[] = {0, RAW_SIGNED, RAW_32BIT, RAW_SIGNED | RAW_32BIT};
  const float ranges[][2] = {{0.0f, 100.0f},  {4.0f, 16.0f},  {-50.0f, 200.0f}, {100.0f, -100.0f},
                             {7.0f, 0.0f},    {1e-3f, 3e7f},  {-1e30f, 1e-30f}};
  const unsigned threads =
      g_threads != 0 ? g_threads : std::max(1u, std::thread::hardware_concurrency());
  for (SigCondType type = 0; type <= SIGCOND_COUNT + 1; ++type) {
    // Only "None" and "Lin" read the format; the others get the plain one.
    const int formatCount = type == SIGCOND_NONE || type == SIGCOND_LIN ? 4 : 1;
    for (int f = 0; f < formatCount; ++f) {
      std::vector<std::thread> workers;
      for (unsigned k = 0; k < threads; ++k) {
        workers.emplace_back([&, k, f] {
          uint64_t calls = 0;
          if (full) {
            for (uint64_t v = k; v <= 0xFFFFFFFFull; v += threads) {
              const auto word = static_cast<uint32_t>(v);
              In(type, 0.0f, 100.0f, word, formats[f]);
              float eng;
              std::memcpy(&eng, &word, sizeof eng);
              Out(type, 0.0f, 100.0f, eng, formats[f]);
              calls += 2;
            }
          }
          std::mt19937_64 random(1234 + 77 * k + 1000 * type + static_cast<unsigned>(f));
          for (const auto& range : ranges) {
            for (uint32_t v = k; v < 70000; v += threads, ++calls)
              In(type, range[0], range[1], v, formats[f]);
            for (uint32_t i = 0; i < (1u << 21) / threads; ++i, calls += 4) {
              const uint64_t x = random();
              In(type, range[0], range[1], static_cast<uint32_t>(x), formats[f]);
              const auto word = static_cast<uint32_t>(x >> 32);
              float eng;
              if (i % 2 == 1) {
                std::memcpy(&eng, &word, sizeof eng);  // any float at all
              } else {  // near the range, often on a half count after scaling
                eng = range[0] + range[1] * static_cast<float>(static_cast<int32_t>(word) /
                                                               2147483648.0 * 1.5);
              }
              Out(type, range[0], range[1], eng, formats[f]);
              Out(type, range[0], range[1], std::nextafter(eng, 1e38f), formats[f]);
              Out(type, range[0], range[1], std::nextafter(eng, -1e38f), formats[f]);
            }
          }
          g_calls += calls;
        });
      }
      for (std::thread& worker : workers) worker.join();
    }
    std::printf("type %u compared\n", type);
    std::fflush(stdout);
  }
}

void Parse(const char* text) {
  SigCondType ta = 0xDEADu, tb = 0xDEADu;
  const int32_t ra = g_a.parse(text, &ta);
  const int32_t rb = g_b.parse(text, &tb);
  ++g_calls;
  if ((ra != rb || ta != tb) && Report())
    std::printf("ParseSigCond \"%s\": %d type %u, %d type %u\n", text, ra, ta, rb, tb);
}

struct Buffers {
  char code[48];
  char desc[48];
  uint32_t codeLen, descLen;
  int32_t rc;
  explicit Buffers(uint32_t codeRoom, uint32_t descRoom) : codeLen(codeRoom), descLen(descRoom), rc(0) {
    std::memset(code, 0x5A, sizeof code);
    std::memset(desc, 0x5A, sizeof desc);
  }
  bool operator==(const Buffers& o) const {
    return rc == o.rc && codeLen == o.codeLen && descLen == o.descLen &&
           std::memcmp(code, o.code, sizeof code) == 0 && std::memcmp(desc, o.desc, sizeof desc) == 0;
  }
};

void CompareCatalogue() {
  char text[8] = {};
  Parse("");
  for (int a = 1; a < 256; ++a) {
    text[0] = static_cast<char>(a);
    text[1] = 0;
    Parse(text);
    for (int b = 1; b < 256; ++b) {
      text[1] = static_cast<char>(b);
      text[2] = 0;
      Parse(text);
      for (int c = 1; c < 256; ++c) {
        text[2] = static_cast<char>(c);
        text[3] = 0;
        Parse(text);
      }
    }
  }
  const std::string alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz @[`{\x80\xC1\xFF";
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet)
        for (char d : alphabet) {
          text[0] = a, text[1] = b, text[2] = c, text[3] = d, text[4] = 0;
          Parse(text);
          for (char e : std::string("nN 2L\x80")) {
            text[4] = e, text[5] = 0;
            Parse(text);
          }
        }
  for (const char* t : {"No Signal Conditioning", "Square Root ", "Lin ", " Lin"}) Parse(t);

  std::vector<SigCondType> types;
  for (SigCondType t = 0; t <= SIGCOND_COUNT + 1; ++t) types.push_back(t);
  types.push_back(0x7FFFFFFFu);
  types.push_back(0xFFFFFFFFu);
  for (SigCondType type : types)
    for (uint32_t codeRoom = 0; codeRoom <= 40; ++codeRoom)
      for (uint32_t descRoom = 0; descRoom <= 40; ++descRoom) {
        Buffers a(codeRoom, descRoom), b(codeRoom, descRoom);
        a.rc = g_a.display(type, a.code, &a.codeLen, a.desc, &a.descLen);
        b.rc = g_b.display(type, b.code, &b.codeLen, b.desc, &b.descLen);
        ++g_calls;
        if (!(a == b) && Report())
          std::printf("DisplaySigCond %u capacities %u %u differs\n", type, codeRoom, descRoom);
      }

  // Enumerations with capacities that make rows fail here and there.
  for (uint32_t seed = 0; seed < 2000; ++seed)
    for (uint32_t call = 0; call < 31; ++call) {
      const uint32_t codeRoom = (seed * 7 + call * 3) % 8;
      const uint32_t descRoom = (seed * 13 + call * 11) % 40;
      Buffers a(codeRoom, descRoom), b(codeRoom, descRoom);
      const EnumerateFn fa = call == 0 ? g_a.getFirst : g_a.getNext;
      const EnumerateFn fb = call == 0 ? g_b.getFirst : g_b.getNext;
      a.rc = fa(a.code, &a.codeLen, a.desc, &a.descLen);
      b.rc = fb(b.code, &b.codeLen, b.desc, &b.descLen);
      ++g_calls;
      if (!(a == b) && Report())
        std::printf("enumeration %u, call %u, capacities %u %u differs\n", seed, call, codeRoom,
                    descRoom);
    }
}

int Usage() {
  std::fprintf(stderr,
               "usage: kvrsig-compare-libraries REFERENCE.so CANDIDATE.so [--full] [--threads N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  bool full = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || n < 1 || n > 1024) {
        std::fprintf(stderr, "kvrsig-compare-libraries: --threads takes 1 to 1024, not \"%s\"\n",
                     argv[i]);
        return 2;
      }
      g_threads = static_cast<unsigned>(n);
    } else {
      std::fprintf(stderr, "kvrsig-compare-libraries: unknown argument %s\n", argv[i]);
      return Usage();
    }
  }
  g_a = LoadOrExit(argv[1], false);
  g_b = LoadOrExit(argv[2], true);
  CompareCatalogue();
  CompareConversions(full);
  std::printf("%llu calls compared, %llu differences\n",
              static_cast<unsigned long long>(g_calls.load()),
              static_cast<unsigned long long>(g_differences.load()));
  return g_differences.load() == 0 ? 0 : 1;
}
