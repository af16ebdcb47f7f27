// call.cpp - the library's two conversion entry points behind one call.
#include "call.h"

#include <bit>
#include <cmath>

#include "kvrsig.h"

namespace kvrsig_tool {

Result Library(const Call& c) {
  Result results[2];
  if (c.direction == Direction::kIn) {
    constexpr uint32_t kSentinels[2] = {0x7FA5A5A5u, 0xFF5A5A5Au};  // NaN payloads no conversion makes
    for (int i = 0; i < 2; ++i) {
      float value = std::bit_cast<float>(kSentinels[i]);
      uint16_t quality = c.quality;
      InputSigCond32(c.type, c.eguLow, c.eguSpan, c.raw, &value, c.rawFormat, &quality);
      const uint32_t bits = std::bit_cast<uint32_t>(value);
      results[i] = {bits != kSentinels[i], bits, quality};
    }
  } else {
    constexpr uint32_t kSentinels[2] = {0x5A5A5A5Au, 0xA5A5A5A5u};
    for (int i = 0; i < 2; ++i) {
      auto value = static_cast<int32_t>(kSentinels[i]);
      uint16_t quality = c.quality;
      OutputSigCond32(c.type, c.eguLow, c.eguSpan, c.eng, &value, c.rawFormat, &quality);
      const auto bits = static_cast<uint32_t>(value);
      results[i] = {bits != kSentinels[i], bits, quality};
    }
  }
  // Written in either call means written: a routine that happened to write
  // the first sentinel cannot also have written the second.
  if (!results[0].written) return results[1];
  if (!results[1].written) return results[0];
  return results[0];
}

bool Agree(Direction direction, const Result& model, const Result& library) {
  if (model.quality != library.quality || model.written != library.written) return false;
  if (!model.written || model.bits == library.bits) return true;
  if (direction == Direction::kIn) {
    return std::isnan(std::bit_cast<float>(model.bits)) && std::isnan(std::bit_cast<float>(library.bits));
  }
  return false;
}

}  // namespace kvrsig_tool
