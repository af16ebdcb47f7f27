/*
 * check.h - the consumer programs' one assertion, for its C and its C++ host
 * alike: a condition that does not hold is reported with its file and line
 * and counted, and the program goes on, so one run shows every failure.
 * CHECK_RESULT(program) prints the count and is main's exit status.
 *
 * The same rule as the in-tree C tests' tests/check.h, kept apart: this
 * project is built against an installed KVRSig and takes nothing from the
 * tree around it.
 */
#ifndef KVRSIG_CONSUMER_CHECK_H
#define KVRSIG_CONSUMER_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

static int CheckResult(const char *program) {
  printf("%s: %d failure(s)\n", program, failures);
  return failures == 0 ? 0 : 1;
}
#define CHECK_RESULT(program) CheckResult(program)

#endif /* KVRSIG_CONSUMER_CHECK_H */
