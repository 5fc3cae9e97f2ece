/*
 * Turns a pattern name, a size and a seed into an array, and checks such names beforehand.
 * SampleInput folds the coordinates of one input into a seed with InputSeed and hands it to
 * GeneratePattern, which picks the generator by name. The names stand both in PatternCatalogue,
 * used for validation and messages, and in GeneratePattern's chain of branches, so a new pattern
 * has to be added to both. The shuffle alone draws on thread-local state, which has to be reset
 * before each array; the other seeded patterns use a generator local to the call.
 */
#include "lab/plan/Patterns.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

#include "lab/plan/Plan.h"
#include "testing/TestArrays.h"

namespace sortbench::lab {
namespace {

// The catalogue's text gives the range as 0..7, so it has to change together with this number.
constexpr int32_t kFewUniqueValues = 8;
// nearly-sorted: one exchange per 200 elements moves about 1% of them.
constexpr int32_t kElementsPerNearlySortedSwap = 200;

struct TSwaps {
  int64_t Count = 0;
  bool Percent = false;
};

constexpr std::string_view kSwapsPrefix = "swaps:";

// "swaps:K" or "swaps:K%"; false when Name is of another form.
bool ParseSwaps(std::string_view Name, TSwaps& Swaps) {
  if (Name.substr(0, kSwapsPrefix.size()) != kSwapsPrefix) {
    return false;
  }
  std::string_view Text = Name.substr(kSwapsPrefix.size());
  // Swaps may be overwritten even when the answer is false, so its content counts only after true.
  // Both "swaps:" and "swaps:%" leave Text empty and fail the final test.
  Swaps.Percent = !Text.empty() && Text.back() == '%';
  if (Swaps.Percent) {
    Text.remove_suffix(1);
  }
  const char* End = Text.data() + Text.size();
  const auto [Ptr, Error] = std::from_chars(Text.data(), End, Swaps.Count);
  // Ptr must reach End, so "swaps:5x" is refused although 5 was read. Zero is a valid count and
  // gives the ascending array; "swaps:101" is a valid count, "swaps:101%" is not a valid
  // percentage.
  return !Text.empty() && Error == std::errc() && Ptr == End && Swaps.Count >= 0 &&
         Swaps.Count <= std::numeric_limits<int32_t>::max() &&
         (!Swaps.Percent || Swaps.Count <= 100);
}

void Ascending(IntArray& Out, int32_t N) {
  Out.resize(static_cast<std::size_t>(N));
  std::iota(Out.begin(), Out.end(), 0);
}

// Count exchanges of two different places drawn uniformly.
void RandomExchanges(IntArray& Out, int64_t Count, TSplitMix64& Random) {
  const int32_t N = static_cast<int32_t>(Out.size());
  // With fewer than two elements there are no two different places to exchange.
  if (N < 2) {
    return;
  }
  for (int64_t k = 0; k < Count; ++k) {
    const int32_t i = Random.Below(N);
    // Drawing from one value fewer and shifting past i keeps the other places equally likely. With
    // N = 5 and i = 2, j is drawn from 0..3: 0 and 1 stay, 2 and 3 become 3 and 4. Separate
    // exchanges may hit the same place again, so K of them can move fewer than 2K elements.
    int32_t j = Random.Below(N - 1);
    if (j >= i) {
      ++j;  // never i itself
    }
    std::swap(Out[static_cast<std::size_t>(i)], Out[static_cast<std::size_t>(j)]);
  }
}

// The shuffle's re-seed values come from here, one per pair; the program's
// generator takes its seed through a plain function pointer.
thread_local uint64_t ShuffleSeed = 0;
// Index of the next re-seed value. It is set to 0 together with ShuffleSeed; otherwise an array
// would depend on how many pairs this thread had drawn before.
thread_local int64_t ShufflePair = 0;

uint32_t NextShuffleReseed() {
  return ShuffleReseedValue(ShuffleSeed, ShufflePair++);
}

}  // namespace

const std::vector<TPatternInfo>& PatternCatalogue() {
  // Seeded: whether the pattern draws on its seed; the others give one
  // input for every seed, which a run makes once.
  static const std::vector<TPatternInfo> Catalogue{
      {"shuffle",
       "0..N-1 shuffled by the window's own generator (N + 1 exchanges below N - 1, re-seeded "
       "before every pair from the input's seed sequence)",
       true},
      {"random", "a uniform random permutation of 0..N-1 (Fisher-Yates over SplitMix64)", true},
      {"ascending", "0, 1, ..., N-1", false},
      {"descending", "N-1, N-2, ..., 0", false},
      {"equal", "N zeros", false},
      {"organ-pipe", "min(i, N-1-i): rising to the middle, then falling", false},
      {"sawtooth", "i mod ceil(sqrt(N)): ascending runs of ceil(sqrt(N)) values", false},
      {"few-unique", "N values drawn uniformly from 0..7", true},
      {"nearly-sorted", "0..N-1 with ceil(N/200) random exchanges (about 1% of places moved)",
       true},
      {"swaps:K", "0..N-1 with K random exchanges; K a count or a percentage of N (swaps:5%)",
       true},
      {"quick-adversary",
       "1, 0, then the odd values 3, 5, ..., then the even values 2, 4, ...: quick sort's "
       "quadratic input",
       false},
      {"file", "the loaded data file's values, at the file's own length", false},
  };
  return Catalogue;
}

std::string PatternChoices() {
  std::string Choices;
  for (const TPatternInfo& Info : PatternCatalogue()) {
    if (!Choices.empty()) {
      Choices += ", ";
    }
    Choices += Info.Name;
  }
  return Choices;
}

void ValidatePattern(std::string_view Name) {
  TSwaps Swaps;
  if (ParseSwaps(Name, Swaps)) {
    return;
  }
  // A name with the prefix that did not parse gets the message about K instead of the list of
  // patterns. The literal "swaps:K" from the catalogue ends here too.
  if (Name.substr(0, kSwapsPrefix.size()) == kSwapsPrefix) {
    throw EPlanError(EPlanError::TProblem::BadSwaps, {std::string(Name)},
                     "pattern \"" + std::string(Name) +
                         "\": K must be a whole number of exchanges or a percentage of N from 0% "
                         "to 100% (swaps:10, swaps:5%)");
  }
  for (const TPatternInfo& Info : PatternCatalogue()) {
    if (Info.Name == Name && Info.Name != "swaps:K") {
      return;
    }
  }
  throw EPlanError(EPlanError::TProblem::UnknownPattern, {std::string(Name)},
                   "unknown pattern \"" + std::string(Name) + "\"; valid: " + PatternChoices());
}

// A concrete "swaps:5%" matches no catalogue entry and reaches the fallback, but so does an
// unknown name: true does not mean that the name is valid.
bool PatternIsSeeded(std::string_view Name) {
  for (const TPatternInfo& Info : PatternCatalogue()) {
    if (Info.Name == Name) {
      return Info.Seeded;
    }
  }
  return true;  // "swaps:K" with its K
}

uint64_t InputSeed(uint64_t RunSeed, std::string_view Pattern, int32_t N, int64_t Repetition,
                   int32_t Place) {
  // Each part is mixed in before the next is added, so the order of the letters and of the numbers
  // matters. Any change to the steps or their order gives every input another seed, and a replay
  // of an earlier run would sort other arrays. The unsigned casts fix how a letter or number
  // widens to 64 bits, whatever the signedness of char.
  uint64_t Hash = Mix64(RunSeed);
  for (const char Letter : Pattern) {
    Hash = Mix64(Hash ^ static_cast<unsigned char>(Letter));
  }
  Hash = Mix64(Hash ^ static_cast<uint32_t>(N));
  Hash = Mix64(Hash ^ static_cast<uint64_t>(Repetition));
  return Mix64(Hash ^ static_cast<uint32_t>(Place));
}

void SampleInput(uint64_t Seed, const std::string& Pattern, int32_t Entry, int32_t N,
                 int64_t Repetition, int32_t Place, const IntArray& DataFile, IntArray& Out) {
  // A method's second entry draws from a stream of its own (see MakeInputs).
  const std::string Stream = EntryName(Pattern, Entry);
  // The entry's name goes only into the seed; the generator gets the bare Pattern, since it knows
  // no "random#2". For Entry 1 both are the same. No method takes part in the seed, so first
  // entries of different methods get the same array for the same pattern, N, repetition and place.
  GeneratePattern(Pattern, N, InputSeed(Seed, Stream, N, Repetition, Place), DataFile, Out);
}

uint32_t ShuffleReseedValue(uint64_t Seed, int64_t Pair) {
  // The Pair-th value of TSplitMix64(Seed), without stepping through the
  // ones before it.
  return static_cast<uint32_t>(Mix64(Seed + static_cast<uint64_t>(Pair + 1) * kSplitMix64Gamma));
}

// The returned function reads this thread's state, which the "shuffle" pattern uses as well:
// generating a shuffle or calling this again on the same thread redirects a source handed out
// earlier.
TSeedSource SeededReseedSource(uint64_t Seed) {
  ShuffleSeed = Seed;
  ShufflePair = 0;
  return &NextShuffleReseed;
}

void GeneratePattern(std::string_view Pattern, int32_t N, uint64_t Seed, const IntArray& DataFile,
                     IntArray& Out) {
  TSplitMix64 Random(Seed);
  TSwaps Swaps;
  if (Pattern == kFilePattern) {
    Out.assign(DataFile.begin(), DataFile.end());
  } else if (Pattern == "shuffle") {
    ShuffleSeed = Seed;
    ShufflePair = 0;
    FillRandomArray(Out, N, &NextShuffleReseed);
  } else if (Pattern == "random") {
    Ascending(Out, N);
    // The partner is drawn from 0..i with i included, so an element may stay where it is; without
    // that, not every permutation could come out.
    for (int32_t i = N - 1; i > 0; --i) {
      std::swap(Out[static_cast<std::size_t>(i)],
                Out[static_cast<std::size_t>(Random.Below(i + 1))]);
    }
  } else if (Pattern == "ascending") {
    Ascending(Out, N);
  } else if (Pattern == "descending") {
    Ascending(Out, N);
    std::reverse(Out.begin(), Out.end());
  } else if (Pattern == "equal") {
    Out.assign(static_cast<std::size_t>(N), 0);
  } else if (Pattern == "organ-pipe") {
    Out.resize(static_cast<std::size_t>(N));
    for (int32_t i = 0; i < N; ++i) {
      // N = 5 gives 0, 1, 2, 1, 0 and N = 4 gives 0, 1, 1, 0.
      Out[static_cast<std::size_t>(i)] = std::min(i, N - 1 - i);
    }
  } else if (Pattern == "sawtooth") {
    // N = 10 has a root of about 3.16, so Tooth is 4 and the values run 0 1 2 3 0 1 2 3 0 1, with
    // the last run cut short.
    const int32_t Tooth =
        std::max<int32_t>(1, static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(N)))));
    Out.resize(static_cast<std::size_t>(N));
    for (int32_t i = 0; i < N; ++i) {
      Out[static_cast<std::size_t>(i)] = i % Tooth;
    }
  } else if (Pattern == "few-unique") {
    Out.resize(static_cast<std::size_t>(N));
    for (int32_t& Value : Out) {
      Value = Random.Below(kFewUniqueValues);
    }
  } else if (Pattern == "nearly-sorted") {
    Ascending(Out, N);
    // The division rounds up, so even a short array gets an exchange: N = 10 gives 209 / 200 = 1,
    // N = 1000 gives 1199 / 200 = 5.
    RandomExchanges(Out, (N + kElementsPerNearlySortedSwap - 1) / kElementsPerNearlySortedSwap,
                    Random);
  } else if (ParseSwaps(Pattern, Swaps)) {
    Ascending(Out, N);
    // A percentage is rounded down: 5% of 50 is 2 exchanges, 5% of 10 is none and leaves the array
    // sorted. The product is taken in 64 bits because N times 100 can exceed int32_t.
    RandomExchanges(Out, Swaps.Percent ? static_cast<int64_t>(N) * Swaps.Count / 100 : Swaps.Count,
                    Random);
  } else if (Pattern == "quick-adversary") {
    Out.clear();
    Out.reserve(static_cast<std::size_t>(N));
    // The bound on Value keeps the result a permutation of 0..N-1 for tiny sizes too: N = 1 gives
    // just 0. N = 8 gives 1, 0, 3, 5, 7, 2, 4, 6.
    for (int32_t Value : {1, 0}) {
      if (Value < N)
        Out.push_back(Value);
    }
    for (int32_t Value = 3; Value < N; Value += 2)
      Out.push_back(Value);
    for (int32_t Value = 2; Value < N; Value += 2)
      Out.push_back(Value);
  } else {
    // A name that is in the catalogue but has no branch above would pass this check and leave Out
    // as the caller gave it.
    ValidatePattern(Pattern);  // throws for any name not handled above
  }
}

}  // namespace sortbench::lab
