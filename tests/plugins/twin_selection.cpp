// The program's own straight selection as a plugin: its counts, its trace
// and its stability (none) must be exactly those the program finds for it.
#include <sortbench/plugin.h>

#include "sorting/StraightSelectionSortUnit.h"

using sortbench::StraightSelectionSortOf;

SORTBENCH_PLUGIN(StraightSelectionSortOf, "twin of straight selection")
