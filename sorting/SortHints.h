// Hints that keep the sorting loops in the machine form that runs fastest.
// They change no comparison and no store. bench/CompareBench.cpp times each
// routine beside other compiled forms of the same algorithm; the README's
// performance section gives the figures.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
// Keeps GCC's SLP vectoriser from packing the two stores of a neighbour
// exchange into one 8-byte vector store built from two registers.
#define SORTBENCH_SCALAR_EXCHANGE __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define SORTBENCH_SCALAR_EXCHANGE
#endif

// The passes of bubble and shaker sort are loops of a few dozen bytes whose
// speed depends on where they fall relative to 32-byte boundaries of the
// code: copied to each start address in turn, the same machine code of the
// shaker sort ran up to twice as fast at one as at another. Aligning the
// routine fixes its placement, so it no longer depends on what the linker
// happens to put before it.
#define SORTBENCH_FIXED_PLACEMENT __attribute__((aligned(32)))

// Where in a page the routines lie decides too how fast they run: the same
// straight insertion ran at its fast speed in 2 of 20 fresh runs of one
// build and in 14 of 20 of the next, whose only difference was code linked
// before it. The six routines lie together, in the order of this library's
// sources, and the first starts a page: each then keeps its place in a page
// from build to build, whatever else the program holds.
#define SORTBENCH_PAGE_START __attribute__((aligned(4096)))

// A test that rarely comes out true, such as finding a new minimum: about
// n ln n times in the n^2 / 2 tests of a selection sort of a shuffled array.
// Below about 1%, GCC 12 and clang 14 keep such a test a predicted branch
// instead of turning it into conditional moves, whose chain of dependent
// moves would serialise the loop; plain __builtin_expect is not enough for
// GCC.
#define SORTBENCH_RARELY(Condition) \
  __builtin_expect_with_probability(static_cast<bool>(Condition), true, 0.001)
