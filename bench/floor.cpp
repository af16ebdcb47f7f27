// floor.cpp - libkvrsig-floor.so: the least any conversion has to do, behind
// the same seven arguments, so that a conversion's time can be read as a
// multiple of it.
//
// What every conversion must do, and nothing more: take the raw count as the
// nearest float and widen it, one division by full scale, one multiplication
// by the span and one addition of the low end in double, one float store, and
// mark the quality good. Built with the library's numeric flags, called
// through dlsym like the library.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void FloorSigCond32(
    uint32_t /*type*/, float eguLow, float eguSpan, uint32_t rawValue, float* engResult,
    uint32_t /*rawFormat*/, uint16_t* quality) {
  const double count = static_cast<float>(rawValue);
  *engResult = static_cast<float>(count / 4095.0 * eguSpan + eguLow);
  *quality = static_cast<uint16_t>(*quality | 0x00C0u);
}
