// The worker protocol's trace events: a plugin's trace carried back from
// the worker that recorded it, 14 bytes an event (kind, held flags, two
// 16-bit positions, two values) in Base64 blocks, one block a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lab/instrument/Trace.h"

namespace sortbench::lab {

// Events per "events" line: some 1.2 MB of text.
inline constexpr int64_t kTraceEventsPerLine = 65536;

// Events From .. From + Count - 1 (fewer at the end), as one Base64 block.
std::string EncodeTraceEvents(const TTraceEventList& Events, int64_t From, int64_t Count);

// Appends a block's events to Into. Throws EWorkerError for a block that is
// not Base64 of whole events, or an event that places anything outside an
// input of InputSize elements; and as TTraceEventList::Add does.
void DecodeTraceEvents(const std::string& Text, std::size_t InputSize, TTraceEventList& Into);

}  // namespace sortbench::lab
