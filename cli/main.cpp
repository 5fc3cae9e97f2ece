// sortbench-cli: the command line. As its own worker, it runs a lab plan
// sent on standard input.
#include <cstdio>
#include <cstring>

#include "cli/App.h"
#include "lab/plan/Planted.h"
#include "lab/worker/WorkerMain.h"
#include "lab/worker/WorkerProcess.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
  sortbench::platform::IgnoreFileSizeSignal();
  if (argc >= 2 && std::strcmp(argv[1], sortbench::lab::kWorkerArgument) == 0) {
    if (argc >= 3 && std::strcmp(argv[2], sortbench::cli::kPlantedMethodsOption) == 0)
      sortbench::lab::RegisterPlantedMethods();
    return sortbench::lab::RunWorkerProcess();
  }
  return sortbench::cli::RunCli(argc, argv);
}
