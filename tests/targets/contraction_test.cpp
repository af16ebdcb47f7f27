// contraction_test.cpp - shows at run time, on the target itself, that the
// library's flags keep a multiply and an add as two roundings: with a fused
// multiply-add the product's lost low bits would survive into the sum.
#include <cstdio>

#include "contraction.h"

int main() {
  int failures = 0;
  // (1 + 2^-27)(1 - 2^-27) = 1 - 2^-54, which rounds to 1.0 in double: the
  // separate add then gives 0, a fused one gives -2^-54.
  const double a = 1.0 + 0x1p-27, b = 1.0 - 0x1p-27;
  const double sum = MultiplyAdd(a, b, -1.0);
  if (sum != 0.0) {
    std::fprintf(stderr, "double a*b+c fused: %a, want 0\n", sum);
    ++failures;
  }
  // The same in float: (1 + 2^-13)(1 - 2^-13) = 1 - 2^-26 rounds to 1.0f.
  const float fa = 1.0f + 0x1p-13f, fb = 1.0f - 0x1p-13f;
  const float fsum = MultiplyAddFloat(fa, fb, -1.0f);
  if (fsum != 0.0f) {
    std::fprintf(stderr, "float a*b+c fused: %a, want 0\n", static_cast<double>(fsum));
    ++failures;
  }
  std::printf("multiply-add: %a and %a, %s\n", sum, static_cast<double>(fsum),
              failures == 0 ? "two roundings" : "FUSED");
  return failures == 0 ? 0 : 1;
}
