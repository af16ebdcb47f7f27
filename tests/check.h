/*
 * check.h - the C tests' one assertion: a condition that does not hold is
 * reported with its file and line and counted, and the test goes on, so one
 * run shows every failure. CHECK_RESULT() is main's exit status.
 *
 * The installed-consumer test keeps one of its own (consumer/check.h): it is
 * built as a separate project against an installed KVRSig, from nothing in
 * this tree.
 */
#ifndef KVRSIG_TESTS_CHECK_H
#define KVRSIG_TESTS_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

static int CheckResult(void) {
  if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures == 0 ? 0 : 1;
}
#define CHECK_RESULT() CheckResult()

#endif /* KVRSIG_TESTS_CHECK_H */
