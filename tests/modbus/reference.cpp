// The reference the poll tests compare with: InputSigCond32 called straight,
// one call a line. Reads "TYPE LOW_BITS SPAN_BITS RAW FORMAT" (all decimal,
// the floats as their bit patterns) and prints "WRITTEN VALUE_BITS QUALITY",
// the result slot seeded twice so that "not written" is seen, not assumed.
#include <bit>
#include <cinttypes>
#include <cstdio>

#include "kvrsig.h"

int main() {
  uint32_t type, lowBits, spanBits, raw, format;
  while (std::scanf("%" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32 " %" SCNu32, &type, &lowBits, &spanBits, &raw,
                    &format) == 5) {
    constexpr uint32_t kSentinels[2] = {0x7FA5A5A5u, 0xFF5A5A5Au};
    uint32_t bits[2];
    uint16_t quality[2];
    for (int i = 0; i < 2; ++i) {
      float value = std::bit_cast<float>(kSentinels[i]);
      quality[i] = 0;
      InputSigCond32(type, std::bit_cast<float>(lowBits), std::bit_cast<float>(spanBits), raw, &value, format,
                     &quality[i]);
      bits[i] = std::bit_cast<uint32_t>(value);
    }
    const bool written = bits[0] != kSentinels[0] || bits[1] != kSentinels[1];
    const int use = bits[0] != kSentinels[0] ? 0 : 1;
    std::printf("%d %" PRIu32 " %u\n", written ? 1 : 0, written ? bits[use] : 0u, static_cast<unsigned>(quality[use]));
  }
  return 0;
}
