// contraction.cpp - a multiply followed by an add, compiled with the flags
// that decide the library's numbers. Alone in its file so that nothing is
// folded at compile time.
#include "contraction.h"

double MultiplyAdd(double a, double b, double c) { return a * b + c; }
float MultiplyAddFloat(float a, float b, float c) { return a * b + c; }
