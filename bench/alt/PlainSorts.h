/* The six sorting methods written as plain C, built several times with
   different compilers and flags so the comparison benchmark can time the
   program's routines beside other compiled forms of the same algorithms. */
#ifndef SORTBENCH_BENCH_ALT_PLAINSORTS_H
#define SORTBENCH_BENCH_ALT_PLAINSORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TPlainSort)(int32_t* A, int32_t High);

/* One compiled form: the six routines in report order (quick, binary
   insertion, straight insertion, straight selection, shaker, bubble). */
typedef struct {
  TPlainSort Sorts[6];
} TPlainForm;

extern const TPlainForm PlainGccO2;
extern const TPlainForm PlainGccO2NoSlp;
extern const TPlainForm PlainGccO2NoIfConversion;
extern const TPlainForm PlainClangO2;

#ifdef __cplusplus
}
#endif

#endif
