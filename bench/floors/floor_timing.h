/* The shared timing loop of the floors: the same batches-and-median scheme as bench/measure.js,
 * so that a floor and the function measured against it are counted alike.
 * Usage of every floor: PROGRAM BATCH_MS BATCHES [ARGS...]. After a warm-up that sizes the
 * batches to about BATCH_MS each, it prints the ns/call of every batch on one line. */
#ifndef WINSYS_BENCH_FLOOR_TIMING_H
#define WINSYS_BENCH_FLOOR_TIMING_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* One call of the operation under measurement; returns nonzero when it failed unexpectedly. */
typedef int (*floor_operation)(void);

static double floor_now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

static int floor_run(int argc, char** argv, floor_operation operation) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s BATCH_MS BATCHES [ARGS...]\n", argv[0]);
    return 2;
  }
  const double batch_ns = atof(argv[1]) * 1e6;
  const long batches = atol(argv[2]);
  if (batch_ns <= 0 || batches < 1) return 2;
  /* Warm-up, which also sizes the batches: at least 3 calls and 20 ms. */
  long warm_calls = 0;
  const double warm_start = floor_now_ns();
  while (warm_calls < 3 || floor_now_ns() - warm_start < 20e6) {
    if (operation()) {
      fprintf(stderr, "%s: the operation failed\n", argv[0]);
      return 1;
    }
    ++warm_calls;
  }
  const double estimate = (floor_now_ns() - warm_start) / (double)warm_calls;
  long calls_per_batch = (long)(batch_ns / estimate);
  if (calls_per_batch < 1) calls_per_batch = 1;
  for (long batch = 0; batch < batches; ++batch) {
    const double start = floor_now_ns();
    for (long i = 0; i < calls_per_batch; ++i) operation();
    printf("%s%.1f", batch ? " " : "", (floor_now_ns() - start) / (double)calls_per_batch);
  }
  printf("\n");
  return 0;
}

#endif
