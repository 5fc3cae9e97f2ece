// The program's own straight insertion as a plugin: its counts, its trace
// and its stability must be exactly those the program finds for it.
#include <sortbench/plugin.h>

#include "sorting/StraightInsertionSortUnit.h"

using sortbench::StraightInsertionSortOf;

SORTBENCH_PLUGIN(StraightInsertionSortOf, "twin of straight insertion")
