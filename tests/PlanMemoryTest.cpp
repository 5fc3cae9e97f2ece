// The memory a plan's measuring needs, told before it starts, and the
// refusal of a plan (or a record's batches) the machine cannot hold: a
// fake machine's memory, so that every case is refused or not on any
// machine.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "lab/measure/PlanMemory.h"
#include "lab/record/Results.h"

namespace sortbench::lab {
namespace {

constexpr int64_t kGigabyte = 1'000'000'000;

TPlan PlanOf(std::vector<std::string> Methods, std::vector<std::string> Patterns,
             std::vector<int32_t> Sizes) {
  TPlan Plan;
  Plan.Methods = std::move(Methods);
  Plan.Patterns = std::move(Patterns);
  Plan.Sizes = std::move(Sizes);
  return Plan;
}

struct TMemoryCase {
  const char* Name;
  TPlan Plan;
  std::map<std::string, int32_t> FixedBatches;  // a record's
  std::optional<int64_t> Machine;               // its physical memory
  std::vector<std::string> Refusal;             // empty: it fits
};

TEST(PlanMemoryTest, APlanTheMachineCannotHoldIsRefusedNamingTheCellAndTheFigures) {
  const TMemoryCase Cases[] = {
      {"DefaultPlanOnASmallMachine", DefaultPlan(), {}, 2 * kGigabyte, {}},
      // 10^8 values: inputs, references, the working copy and a scratch
      // array of 400 MB each, against a quarter of a gigabyte.
      {"TooBigBySize",
       PlanOf({"quick"}, {"random"}, {10, 100'000'000}),
       {},
       kGigabyte / 2,
       {"the plan needs about 1.6 GB for quick on random at N = 100000000 (batch 1)",
        "this machine allows 250 MB (half its memory)"}},
      {"UnknownMemoryRefusesNothing",
       PlanOf({"quick"}, {"random"}, {100'000'000}),
       {},
       std::nullopt,
       {}},
      // A record's batch of 10000 sorts of 10^5 values: three arrays of 10^9
      // values, refused however large the machine.
      {"TooBigByARecordsBatch",
       PlanOf({"quick", "bubble"}, {"random"}, {10, 100'000}),
       {{"quick/random/10", 3}, {"bubble/random/100000", 10'000}},
       1'000 * kGigabyte,
       {"the plan needs about 12.0 GB for bubble on random at N = 100000 (batch 10000)",
        "more sorts a sample than the 10 this program takes at that N"}},
      {"ARecordsBatchAsTheRunnerChoosesIt",
       PlanOf({"quick"}, {"random"}, {100'000}),
       {{"quick/random/100000", 10}},
       kGigabyte / 10,
       {}},
      // The working copy of a batch alone is 4 MB at any N up to 2^20.
      {"TooBigForATinyMachine",
       PlanOf({"quick"}, {"ascending"}, {1000}),
       {},
       4'000'000,
       {"for quick on ascending at N = 1000 (batch 1048)", "this machine allows 2 MB"}},
  };
  for (const TMemoryCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ASSERT_NO_THROW(ValidatePlan(Case.Plan));
    if (Case.Refusal.empty()) {
      EXPECT_NO_THROW(CheckPlanMemory(Case.Plan, Case.FixedBatches, Case.Machine));
      continue;
    }
    try {
      CheckPlanMemory(Case.Plan, Case.FixedBatches, Case.Machine);
      ADD_FAILURE() << "not refused";
    } catch (const EPlanError& Error) {
      for (const std::string& Part : Case.Refusal)
        EXPECT_NE(std::string(Error.what()).find(Part), std::string::npos) << Error.what();
    }
  }
}

TEST(PlanMemoryTest, TheNeedFollowsWhatTheRunnerKeeps) {
  const int32_t N = 100'000;
  const int64_t Batch = NormalBatchLimit(N);
  const int64_t Array = Batch * N * 4;  // one batch of inputs, in bytes
  const int64_t One = PlanMemoryNeed(PlanOf({"quick"}, {"random"}, {N})).Bytes;
  EXPECT_GE(One, 3 * Array);  // inputs, references, the working copy
  EXPECT_LT(One, 4 * Array);

  // Many methods and patterns share one (pattern, N)'s buffers, and a
  // smaller N's batch (10000 sorts of 10) fits in them...
  EXPECT_EQ(PlanMemoryNeed(PlanOf({"quick", "bubble", "shaker"},
                                  {"random", "few-unique", "nearly-sorted"}, {10, N}))
                .Bytes,
            One);
  // ...but a method's second entry sorts input sets of its own...
  const int64_t Twice = PlanMemoryNeed(PlanOf({"quick", "quick"}, {"random"}, {N})).Bytes;
  EXPECT_GE(Twice - One, 2 * Array);
  EXPECT_LT(Twice - One, 3 * Array);
  // ...and a pattern that does not draw on its seed keeps one input for the batch.
  const int64_t Ascending = PlanMemoryNeed(PlanOf({"quick"}, {"ascending"}, {N})).Bytes;
  EXPECT_GE(Ascending, Array);
  EXPECT_LT(Ascending, 2 * Array);

  // The dearest cell is named; a record's larger batch names its own.
  TMemoryNeed Need = PlanMemoryNeed(PlanOf({"quick", "bubble"}, {"random"}, {10, 10'000'000}));
  EXPECT_EQ(Need.N, 10'000'000);
  EXPECT_EQ(Need.Batch, 1);
  Need = PlanMemoryNeed(PlanOf({"quick", "bubble"}, {"random"}, {10, 1000}),
                        {{"bubble/random/1000", 5'000}});
  EXPECT_EQ(Need.Method, "bubble");
  EXPECT_EQ(Need.N, 1000);
  EXPECT_EQ(Need.Batch, 5'000);
}

TEST(PlanMemoryTest, TheWorkersAddressSpaceLeavesRoomForThePlanAndTheProgram) {
  // Needs ascending: the limit grows with them, keeps several times the
  // need and gigabytes for the program's own mappings, and never wraps.
  const int64_t Needs[] = {
      -1, 0, 1'000'000, 12 * kGigabyte, int64_t{1} << 44, std::numeric_limits<int64_t>::max()};
  int64_t Before = 0;
  for (const int64_t Need : Needs) {
    SCOPED_TRACE(Need);
    const int64_t Limit = WorkerAddressSpaceLimit(Need);
    EXPECT_GE(Limit, Before);
    Before = Limit;
    EXPECT_GE(Limit, 8 * kGigabyte);
    if (Need > 0 && Need < (int64_t{1} << 50)) {
      EXPECT_GE(Limit - Need, 3 * Need + 8 * kGigabyte);
    } else if (Need > 0) {
      EXPECT_GT(Limit, int64_t{1} << 50);  // past any machine's memory
    }
  }
}

}  // namespace
}  // namespace sortbench::lab
