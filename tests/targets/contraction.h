/*
 * Declares a * b + c, whose rounding follows the defining file's compile flags, not the caller's.
 */
#ifndef KVRSIG_TESTS_CONTRACTION_H
#define KVRSIG_TESTS_CONTRACTION_H
double MultiplyAdd(double a, double b, double c);
float MultiplyAddFloat(float a, float b, float c);
#endif
