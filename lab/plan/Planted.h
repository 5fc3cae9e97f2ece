// Planted faults: extra methods that tests, benchmarks and the command
// line's test hook register the same way, to show that the lab catches
// what it must. Never part of a default plan.
#pragma once

namespace sortbench::lab {

// Registers, once per process:
//   planted-broken      sorts, then copies the second element over the first
//                       (a value lost, another doubled);
//   planted-extra-store straight insertion with one more store per step,
//                       claiming straight insertion's counts;
//   planted-slow        quick sort, then a busy wait of a tenth of its own time;
//   planted-more-work   quick sort, then a pass that reads every element: a
//                       few per cent more instructions, for machine events.
void RegisterPlantedMethods();

}  // namespace sortbench::lab
