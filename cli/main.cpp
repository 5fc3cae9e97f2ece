// sortbench-cli: the command line. As its own worker, it runs a lab plan
// sent on standard input.
#include <cstdio>
#include <cstring>

#include "cli/App.h"
#include "lab/worker/WorkerMain.h"
#include "lab/worker/WorkerProcess.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], sortbench::lab::kWorkerArgument) == 0) {
    return sortbench::lab::RunWorker(stdin, stdout);
  }
  return sortbench::cli::RunCli(argc, argv);
}
