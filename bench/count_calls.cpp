// count_calls.cpp - kvrsig-count-calls: makes a known number of calls of one
// exported function, on the values the benchmarks use, for an instruction
// counter (callgrind) to divide its count by.
//
//   kvrsig-count-calls in|out TYPE [CALLS] [RAWFORMAT]
//   kvrsig-count-calls in-oor|out-oor TYPE [CALLS] [RAWFORMAT]
//   kvrsig-count-calls floor [CALLS]
//   kvrsig-count-calls parse|display|enumeration [CALLS]
//
// "in-oor" and "out-oor" take the values of the device partly out of range
// (bench/workload.h); "enumeration" makes CALLS whole enumerations of 22
// calls each.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvrsig.h"
#include "workload.h"

namespace {

// Base 0 lets the prefix choose the radix: "10" is 10, "0x10" is 16 and "010" is 8. Text that
// starts with no number gives 0.
uint32_t Number(const char* text) { return static_cast<uint32_t>(std::strtoul(text, nullptr, 0)); }

int Usage() {
  std::fprintf(stderr,
               "usage: kvrsig-count-calls in|out|in-oor|out-oor TYPE [CALLS] [RAWFORMAT]\n"
               "       kvrsig-count-calls floor|parse|display|enumeration [CALLS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvrsig_bench;
  if (argc < 2) return Usage();
  const std::string what = argv[1];
  // Loaded before the mode is looked at, so even "floor" needs a library that loads; a failed load
  // ends the program with status 2.
  const Library api = LoadOrExit(DefaultLibraryPath(), false);
  // Gathers results and status codes from whichever branch runs. It is unsigned, so a long run
  // wraps modulo 2^32.
  uint32_t checksum = 0;

  if (what == "in" || what == "out" || what == "in-oor" || what == "out-oor") {
    if (argc < 3) return Usage();
    // Length alone tells the workloads apart: "in" and "out" have at most 3 characters, "in-oor"
    // and "out-oor" have 6 and 7.
    const Workload workload =
        what.size() > 3 ? Workload::kOutOfRange : Workload::kSound;
    const SigCondType type = Number(argv[2]);
    const uint32_t calls = argc > 3 ? Number(argv[3]) : 10000;
    const uint32_t rawFormat = argc > 4 ? Number(argv[4]) : 0;
    std::vector<uint16_t> quality(kValues, 0x00C0u);
    // Searching back from position 0 can match only at the start, so this is a prefix test that
    // takes "in" and "in-oor".
    if (what.rfind("in", 0) == 0) {
      // A nonzero format on Lin draws from the whole range of the word and leaves the workload
      // unused. For other types the format changes only the argument passed on, not the values.
      const auto raw = type == SIGCOND_LIN && rawFormat != 0 ? LinearRawValues(rawFormat)
                                                              : RawValues(type, workload);
      std::vector<float> results(kValues, 0.0f);
      for (uint32_t n = 0; n < calls; ++n) {
        // The mask replaces a modulo and needs kValues to be a power of two: with 1024, call 1025
        // uses slot 1 again.
        const uint32_t i = n & (kValues - 1);
        api.input(type, kEguLow, kEguSpan, raw[i], &results[i], rawFormat, &quality[i]);
      }
      for (float r : results) checksum += static_cast<uint32_t>(static_cast<int32_t>(r));
    } else {
      const auto eng = EngValues(workload);
      std::vector<int32_t> results(kValues, 0);
      for (uint32_t n = 0; n < calls; ++n) {
        const uint32_t i = n & (kValues - 1);
        api.output(type, kEguLow, kEguSpan, eng[i], &results[i], rawFormat, &quality[i]);
      }
      for (int32_t r : results) checksum += static_cast<uint32_t>(r);
    }
  } else if (what == "floor") {
    const InputFn floor = LoadFloor();
    const uint32_t calls = argc > 2 ? Number(argv[2]) : 10000;
    // The floor divides by 4095, so these counts of 0 to 4095 give results from 0 to 100.
    const auto raw = RawValues(SIGCOND_12BN);
    std::vector<float> results(kValues, 0.0f);
    std::vector<uint16_t> quality(kValues, 0x00C0u);
    for (uint32_t n = 0; n < calls; ++n) {
      const uint32_t i = n & (kValues - 1);
      floor(SIGCOND_12BN, kEguLow, kEguSpan, raw[i], &results[i], 0, &quality[i]);
    }
    // Each result is cut to a whole number, 99.7 adding 99; slots that a short run never reached
    // add 0.
    for (float r : results) checksum += static_cast<uint32_t>(static_cast<int32_t>(r));
  } else if (what == "parse") {
    const uint32_t calls = argc > 2 ? Number(argv[2]) : 10000;
    SigCondType type = 0;
    for (uint32_t n = 0; n < calls; ++n) {
      checksum += static_cast<uint32_t>(api.parse(kCodes[n % SIGCOND_COUNT], &type));
      checksum += type;
    }
  } else if (what == "display" || what == "enumeration") {
    const uint32_t calls = argc > 2 ? Number(argv[2]) : 10000;
    char code[SIGCOND_CODE_CAPACITY];
    char desc[SIGCOND_DESC_CAPACITY];
    for (uint32_t n = 0; n < calls; ++n) {
      // The calls overwrite both lengths, so the full capacities are put back before each one.
      uint32_t codeLen = sizeof code;
      uint32_t descLen = sizeof desc;
      if (what == "display") {
        checksum += static_cast<uint32_t>(
            api.display(n % SIGCOND_COUNT, code, &codeLen, desc, &descLen));
        continue;
      }
      // One pass is this call, 20 that fetch the other types and one that reports the end: 22, so
      // 10000 passes make 220000 calls.
      int32_t rc = api.getFirst(code, &codeLen, desc, &descLen);
      while (rc != SC_NO_MORE) {
        codeLen = sizeof code;
        descLen = sizeof desc;
        rc = api.getNext(code, &codeLen, desc, &descLen);
        checksum += codeLen;
      }
    }
  } else {
    return Usage();
  }
  std::printf("%u\n", checksum);
  return 0;
}
