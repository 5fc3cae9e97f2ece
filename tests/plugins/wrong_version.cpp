// Planted fault: a table of a version no program understands.
#include <sortbench/plugin.h>

#include <cstdint>

namespace {

// The routines are stubs that touch none of their arguments; they only give the table non-null
// pointers of the right types.
void Sort(int32_t*, int32_t) {}
int32_t Count(int32_t*, int32_t, sortbench_plugin_counts*) {
  return SORTBENCH_PLUGIN_OK;
}
int32_t Stability(int32_t*, int32_t*, int32_t) {
  return SORTBENCH_PLUGIN_OK;
}
int32_t Trace(int32_t*, int32_t, const sortbench_plugin_trace_callbacks*) {
  return SORTBENCH_PLUGIN_OK;
}

}  // namespace

extern "C" SORTBENCH_PLUGIN_EXPORT const sortbench_plugin_table* sortbench_plugin_entry(void) {
  // Static, so the returned pointer stays valid after the call; the size is the struct's real one.
  static const sortbench_plugin_table Table{
      99, sizeof(sortbench_plugin_table), "from the future", &Sort, &Count, &Stability, &Trace};
  return &Table;
}
