// A plugin whose display name would read backwards ("std-sort" then a
// right-to-left override): it must be refused, never shown beside the
// real std::sort.
#include <sortbench/plugin.h>

#include "sorting/StraightInsertionSortUnit.h"

using sortbench::StraightInsertionSortOf;

SORTBENCH_PLUGIN(StraightInsertionSortOf, "std-sort \u202Eevil")
