// The worker process's main: reads one request line (a plan, one of the
// main window's commands or a plugin request; docs/worker-protocol.md) and
// answers it with the lines of its message family.
#pragma once

#include <cstdio>

namespace sortbench::lab {

// Reads the request from In, runs it, writes its lines to Out as they
// happen. A request that loads plugins keeps the standard output for its
// own lines when Out is the standard output (a plugin's prints go to the
// standard error). Returns the process's exit status: 0 done, 1 the run
// failed (an "error" line says why), 2 a bad request.
int RunWorker(std::FILE* In, std::FILE* Out);

// The worker process as its front end starts it (the program's own
// executable with kWorkerArgument): it ends with its front end, ignores a
// terminal's Ctrl-C (the front end decides what a stop means) and stops a
// plan after the current sort when the front end asks
// (TChildProcess::RequestStop). Then RunWorker on the standard streams.
int RunWorkerProcess();

}  // namespace sortbench::lab
