// threads_test.cpp - many threads converting at once, each on locations of
// its own (neighbouring elements of one shared array included), while
// others look codes up and display rows, and one thread enumerates the
// catalogue. Every result must equal the one computed on a single thread
// beforehand; under ThreadSanitizer the run must also be free of races.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kvrsig.h"

namespace {

struct Case {
  bool output;
  SigCondType type;
  float low, span;
  uint32_t raw;
  float eng;
  uint32_t format;
  uint16_t quality;
};

struct Result {
  uint32_t bits;  // float bits (input) or the raw word (output)
  uint16_t quality;
};

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

bool Same(const Case& c, const Result& a, const Result& b) {
  if (a.quality != b.quality) return false;
  if (!c.output) {
    float fa, fb;
    std::memcpy(&fa, &a.bits, sizeof fa);
    std::memcpy(&fb, &b.bits, sizeof fb);
    if (std::isnan(fa) || std::isnan(fb)) return std::isnan(fa) && std::isnan(fb);
  }
  return a.bits == b.bits;
}

// One conversion into the caller's locations; returns what it left there.
Result Convert(const Case& c, float* eng, int32_t* raw, uint16_t* quality) {
  *quality = c.quality;
  *eng = 0.0f;
  *raw = 0;
  if (c.output) {
    OutputSigCond32(c.type, c.low, c.span, c.eng, raw, c.format, quality);
    return {static_cast<uint32_t>(*raw), *quality};
  }
  InputSigCond32(c.type, c.low, c.span, c.raw, eng, c.format, quality);
  return {Bits(*eng), *quality};
}

std::vector<Case> MakeCases() {
  std::vector<Case> cases;
  uint32_t state = 12345u;
  const auto next = [&state]() {  // xorshift: the same cases on every target
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const float ranges[][2] = {{0.0f, 100.0f}, {4.0f, 16.0f}, {100.0f, -100.0f}, {7.0f, 0.0f}};
  for (int i = 0; i < 4000; ++i) {
    Case c{};
    c.output = (i & 1) != 0;
    c.type = static_cast<SigCondType>(next() % (SIGCOND_COUNT + 2));  // a few unknown types
    const auto& range = ranges[next() % 4];
    c.low = range[0];
    c.span = range[1];
    c.raw = (i % 3 == 0) ? next() : next() % 40000u;
    c.eng = static_cast<float>(static_cast<int32_t>(next() % 3000u) - 1000) / 7.0f;
    c.format = next() & (RAW_SIGNED | RAW_32BIT);
    c.quality = static_cast<uint16_t>(next());
    cases.push_back(c);
  }
  return cases;
}

struct Row {
  std::string code, description;
};

}  // namespace

// kvrsig-threads-test [ROUNDS]: each converting thread goes ROUNDS times
// over the cases (30; fewer under an emulator).
int main(int argc, char** argv) {
  const int kRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const std::vector<Case> cases = MakeCases();
  std::vector<Result> reference(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    float eng;
    int32_t raw;
    uint16_t quality;
    reference[i] = Convert(cases[i], &eng, &raw, &quality);
  }
  std::vector<Row> rows;
  for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
    char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
    uint32_t codeLen = sizeof code, descLen = sizeof desc;
    if (DisplaySigCond(type, code, &codeLen, desc, &descLen) != SC_OK) return 1;
    rows.push_back({code, desc});
  }

  constexpr int kConverters = 12;
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  // Neighbouring elements of one array: distinct locations, shared lines.
  std::vector<float> sharedEng(kConverters);
  std::vector<int32_t> sharedRaw(kConverters);
  std::vector<uint16_t> sharedQualities(kConverters);

  std::vector<std::thread> threads;
  for (int t = 0; t < kConverters; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
          const size_t i = (k + static_cast<size_t>(t) * 331u) % cases.size();
          const auto slot = static_cast<size_t>(t);
          const Result got =
              Convert(cases[i], &sharedEng[slot], &sharedRaw[slot], &sharedQualities[slot]);
          if (!Same(cases[i], got, reference[i]) && failures.fetch_add(1) < 10) {
            std::fprintf(stderr, "thread %d case %zu: %08X/%04X, want %08X/%04X\n", t, i,
                         got.bits, got.quality, reference[i].bits, reference[i].quality);
          }
        }
      }
    });
  }
  // Lookups and displays alongside, in every letter case.
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kRounds * 50; ++round) {
        for (SigCondType type = 0; type < SIGCOND_COUNT; ++type) {
          std::string text = rows[type].code;
          for (size_t j = 0; j < text.size(); ++j) {
            if (((round + t + static_cast<int>(j)) & 1) != 0 && text[j] >= 'a' && text[j] <= 'z') {
              text[j] = static_cast<char>(text[j] - 'a' + 'A');
            }
          }
          SigCondType parsed = 99;
          if (ParseSigCond(text.c_str(), &parsed) != SC_OK || parsed != type) failures.fetch_add(1);
          char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
          uint32_t codeLen = sizeof code, descLen = sizeof desc;
          if (DisplaySigCond(type, code, &codeLen, desc, &descLen) != SC_OK ||
              rows[type].code != code || rows[type].description != desc) {
            failures.fetch_add(1);
          }
        }
      }
    });
  }
  // One thread enumerates: the position is the host's to serialize, and no
  // other thread here touches it.
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    for (int round = 0; round < kRounds * 20; ++round) {
      char code[SIGCOND_CODE_CAPACITY], desc[SIGCOND_DESC_CAPACITY];
      uint32_t codeLen = sizeof code, descLen = sizeof desc;
      size_t row = 0;
      for (int32_t rc = GetFirstSigCond(code, &codeLen, desc, &descLen); rc != SC_NO_MORE;
           rc = GetNextSigCond(code, &codeLen, desc, &descLen), ++row) {
        if (rc != SC_OK || row >= rows.size() || rows[row].code != code) {
          failures.fetch_add(1);
          break;
        }
        codeLen = sizeof code;
        descLen = sizeof desc;
      }
      if (row != rows.size()) failures.fetch_add(1);
    }
  });

  go.store(true);
  for (std::thread& thread : threads) thread.join();
  std::printf("threads: %d converting, 3 looking up, 1 enumerating: %d failures\n", kConverters,
              failures.load());
  return failures.load() == 0 ? 0 : 1;
}
