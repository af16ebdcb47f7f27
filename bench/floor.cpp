// floor.cpp - libkvrsig-floor.so: the least any conversion has to do, behind
// the same seven arguments, so that a conversion's time can be read as a
// multiple of it.
//
// What every conversion must do, and nothing more: take the raw count as the
// nearest float and widen it, one division by full scale, one multiplication
// by the span and one addition of the low end in double, one float store, and
// mark the quality good. Built with the library's numeric flags, called
// through dlsym like the library.
#include <cmath>
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void FloorSigCond32(
    uint32_t /*type*/, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
    uint32_t /*rawFormat*/, uint16_t* quality) {
  const double count = static_cast<float>(rawValue);
  *engResult = static_cast<float>(count / 4095.0 * eguSpan + eguLow);
  *quality = static_cast<uint16_t>(*quality | 0x00C0u);
}

// Not the floor, but a yardstick for the square-root inputs: the same, with
// the three operations that type cannot do without, a division by full
// scale, a square root and a second division, on the one unit that divides
// and takes roots. The ratio of a square-root input to this one is what its
// dispatch and its roundings cost.
extern "C" __attribute__((visibility("default"))) void FloorSquareRoot32(
    uint32_t /*type*/, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
    uint32_t /*rawFormat*/, uint16_t* quality) {
  const double count = static_cast<float>(rawValue);
  const double root = std::sqrt(count / 4000.0) * 4000.0;
  *engResult = static_cast<float>(root / 4000.0 * eguSpan + eguLow);
  *quality = static_cast<uint16_t>(*quality | 0x00C0u);
}
