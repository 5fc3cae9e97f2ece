// sortbench/plugin.h: your own sorting routine, measured by sortbench beside
// its six methods on the same inputs. Write the routine once, as a template
// over the element type, and add one line naming it:
//
//   #include <sortbench/plugin.h>
//
//   // Sorts A[0..High] ascending; High = -1 is an empty array.
//   template <class T>
//   void MySort(T* A, int32_t High) { ... }
//
//   SORTBENCH_PLUGIN(MySort, "Вставки с барьером")
//
// Build it as a shared library (C++17 or later, any compiler):
//
//   g++ -std=c++17 -O2 -shared -fPIC my_sort.cpp -o my_sort.so
//
// and measure it: sortbench-cli run --plugin ./my_sort.so
//
// The routine may copy elements (construct and assign, std::move and
// std::swap do that), default-construct them (for a buffer) and compare them
// with `<`, `>`, `<=`, `>=`, `==` and `!=`, each one comparison; nothing
// else: arithmetic on an element stops the build with "a sorting routine may
// copy, move, swap and compare elements, nothing else". With C++20 the
// elements are std::totally_ordered and std::sortable through pointers, so
// std::ranges::sort and std::ranges::less take them. sortbench instantiates
// the routine four times: for int32_t (timed), for an element that counts
// comparisons, stores into the array and copies out of it, for one that
// reports every comparison and store (to animate the sort), and for one that
// carries its input position beside the key (to judge stability).
//
// Only plain C types cross between the library and the program (the table
// below), so a library built by another compiler, or another version of
// one, loads. Nothing of the program is linked into the library. An
// exception that leaves the timed routine ends the process it runs in, after
// a line on standard error: sortbench reports that as the routine's fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

// The table layout this header makes. The program refuses a table whose
// version it does not understand, naming the file and both versions.
#define SORTBENCH_PLUGIN_ABI_VERSION 1u

// The one symbol a plugin exports: a function without arguments that
// returns the table.
#define SORTBENCH_PLUGIN_ENTRY_NAME "sortbench_plugin_entry"

#if defined(_WIN32)
#define SORTBENCH_PLUGIN_EXPORT __declspec(dllexport)
#else
#define SORTBENCH_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// What the counting element saw in one sort.
typedef struct sortbench_plugin_counts {
  int64_t comparisons;  // every `<`, `>`, `<=`, `>=`, `==`, `!=`, also against a held copy
  int64_t stores;       // every write into an element of the array
  int64_t copies_out;   // copies from the array into anything else
} sortbench_plugin_counts;

// Where the tracing element reports. A place is a position in the array
// with held = 0, or a copy held outside it (held = 1) with the position its
// value was last seen at in the array, -1 if never. A callback that returns
// non-zero stops the sort: the trace function then returns
// SORTBENCH_PLUGIN_STOPPED.
typedef struct sortbench_plugin_trace_callbacks {
  uint32_t size;  // sizeof(sortbench_plugin_trace_callbacks) as the caller knows it
  void* context;  // handed back to each callback
  // first < second was asked; `a > b` and `a <= b` come as b < a, `a >= b`
  // as a < b, `a == b` and `a != b` with a first.
  int32_t (*compare)(void* context, int32_t first_position, int32_t first_held, int32_t first_value,
                     int32_t second_position, int32_t second_held, int32_t second_value);
  // A[position] = value, copied from the source place; A[position] held
  // replaced before.
  int32_t (*store)(void* context, int32_t position, int32_t value, int32_t source_position,
                   int32_t source_held, int32_t replaced);
} sortbench_plugin_trace_callbacks;

// What count, stability and trace return.
enum {
  SORTBENCH_PLUGIN_OK = 0,
  SORTBENCH_PLUGIN_THREW = 1,    // the routine threw (out of memory, ...)
  SORTBENCH_PLUGIN_STOPPED = 2,  // a trace callback asked to stop
  SORTBENCH_PLUGIN_REFUSED = 3,  // the arguments were not usable (a null pointer, old callbacks)
};

// Version 1. Later versions only append fields; table_size says how much a
// library filled in.
typedef struct sortbench_plugin_table {
  uint32_t abi_version;      // SORTBENCH_PLUGIN_ABI_VERSION of the header it was built with
  uint32_t table_size;       // sizeof(sortbench_plugin_table) there
  const char* display_name;  // UTF-8, for tables and the window
  // Sorts values[0..high] ascending: the timed routine.
  void (*sort)(int32_t* values, int32_t high);
  // Sorts values[0..high] with the counting element and writes the counts.
  int32_t (*count)(int32_t* values, int32_t high, sortbench_plugin_counts* counts);
  // Sorts keys[0..high] with elements that carry positions[i] beside
  // keys[i] and compare keys only; both arrays come back in sorted order.
  int32_t (*stability)(int32_t* keys, int32_t* positions, int32_t high);
  // Sorts values[0..high] with the tracing element, reporting to callbacks.
  int32_t (*trace)(int32_t* values, int32_t high,
                   const sortbench_plugin_trace_callbacks* callbacks);
} sortbench_plugin_table;

typedef const sortbench_plugin_table* (*sortbench_plugin_entry_function)(void);

}  // extern "C"

// The elements and the table's functions. Everything here has internal
// linkage: each library has its own copy, and exports only its entry.
namespace sortbench::plugin {
namespace {

// True when Item lies in [Begin, End). std::less: a total order even for
// pointers into different objects.
template <class T>
bool Within(const T* Item, const T* Begin, const T* End) {
  return !std::less<const T*>{}(Item, Begin) && std::less<const T*>{}(Item, End);
}

class TCountedElement;

// What one thread's current count has seen, and the array it watches.
struct TCountingState {
  const TCountedElement* Begin = nullptr;
  const TCountedElement* End = nullptr;
  int64_t Comparisons = 0;
  int64_t Stores = 0;
  int64_t CopiesOut = 0;
};

// An int32 key whose comparisons, stores into the array and copies out of
// it are counted: lab/instrument/Counting.h's rules, in docs/counts.md.
class TCountedElement {
 public:
  TCountedElement() = default;
  explicit TCountedElement(int32_t Key) : FKey(Key) {}
  TCountedElement(const TCountedElement& Other) : FKey(Other.FKey) { Count(this, &Other); }
  TCountedElement& operator=(const TCountedElement& Other) {
    Count(this, &Other);
    FKey = Other.FKey;
    return *this;
  }

  // Each is one comparison, whichever a routine writes.
  friend bool operator<(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey < B.FKey;
  }
  friend bool operator>(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey > B.FKey;
  }
  friend bool operator<=(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey <= B.FKey;
  }
  friend bool operator>=(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey >= B.FKey;
  }
  friend bool operator==(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey == B.FKey;
  }
  friend bool operator!=(const TCountedElement& A, const TCountedElement& B) {
    ++FState.Comparisons;
    return A.FKey != B.FKey;
  }

  int32_t Key() const { return FKey; }

  static inline thread_local TCountingState FState{};

 private:
  // A write into the array is a store whatever its source; a copy from the
  // array into anything else is a copy out. Local-to-local copies are free.
  static void Count(const TCountedElement* Target, const TCountedElement* Source) {
    if (Within(Target, FState.Begin, FState.End)) {
      ++FState.Stores;
    } else if (Within(Source, FState.Begin, FState.End)) {
      ++FState.CopiesOut;
    }
  }

  int32_t FKey = 0;
};

// A key with the position it had in the input; only the key is compared.
struct TTaggedElement {
  int32_t Key = 0;
  int32_t Position = 0;

  friend bool operator<(const TTaggedElement& A, const TTaggedElement& B) { return A.Key < B.Key; }
  friend bool operator>(const TTaggedElement& A, const TTaggedElement& B) { return A.Key > B.Key; }
  friend bool operator<=(const TTaggedElement& A, const TTaggedElement& B) {
    return A.Key <= B.Key;
  }
  friend bool operator>=(const TTaggedElement& A, const TTaggedElement& B) {
    return A.Key >= B.Key;
  }
  friend bool operator==(const TTaggedElement& A, const TTaggedElement& B) {
    return A.Key == B.Key;
  }
  friend bool operator!=(const TTaggedElement& A, const TTaggedElement& B) {
    return A.Key != B.Key;
  }
};

// Thrown inside the library when a trace callback asks to stop; caught at
// the table's trace function, never let out.
struct TTraceStop {};

class TTracedElement;

// What one thread's current trace watches and where it reports.
struct TTracingState {
  const TTracedElement* Begin = nullptr;
  const TTracedElement* End = nullptr;
  const sortbench_plugin_trace_callbacks* Callbacks = nullptr;  // none: nothing reported
  bool Stopped = false;
};

// An int32 key that reports every comparison and every store into the
// array to the trace callbacks. A copy outside the array remembers where its
// value was last seen in the array (copied from, or stored to).
class TTracedElement {
 public:
  TTracedElement() = default;
  explicit TTracedElement(int32_t Key) : FKey(Key) {}
  TTracedElement(const TTracedElement& Other) { Copy(*this, Other); }
  TTracedElement& operator=(const TTracedElement& Other) {
    Copy(*this, Other);
    return *this;
  }

  // Each is one comparison event, reported as the `<` it amounts to, so
  // `A[j] > Key` shows as `Key < A[j]` does.
  friend bool operator<(const TTracedElement& A, const TTracedElement& B) {
    Compared(A, B);
    return A.FKey < B.FKey;
  }
  friend bool operator>(const TTracedElement& A, const TTracedElement& B) {
    Compared(B, A);
    return A.FKey > B.FKey;
  }
  friend bool operator<=(const TTracedElement& A, const TTracedElement& B) {
    Compared(B, A);
    return A.FKey <= B.FKey;
  }
  friend bool operator>=(const TTracedElement& A, const TTracedElement& B) {
    Compared(A, B);
    return A.FKey >= B.FKey;
  }
  friend bool operator==(const TTracedElement& A, const TTracedElement& B) {
    Compared(A, B);
    return A.FKey == B.FKey;
  }
  friend bool operator!=(const TTracedElement& A, const TTracedElement& B) {
    Compared(A, B);
    return A.FKey != B.FKey;
  }

  int32_t Key() const { return FKey; }

  static inline thread_local TTracingState FState{};

 private:
  static int32_t IndexOf(const TTracedElement* Item) {
    return Within(Item, FState.Begin, FState.End) ? static_cast<int32_t>(Item - FState.Begin) : -1;
  }

  static void Report(int32_t Answer) {
    if (Answer != 0 || FState.Stopped) {
      FState.Stopped = true;
      throw TTraceStop{};
    }
  }

  // Reports that First < Second was asked.
  static void Compared(const TTracedElement& First, const TTracedElement& Second) {
    if (FState.Callbacks == nullptr) {
      return;
    }
    const int32_t A = IndexOf(&First);
    const int32_t B = IndexOf(&Second);
    Report(FState.Callbacks->compare(FState.Callbacks->context, A >= 0 ? A : First.FLastSeen,
                                     A >= 0 ? 0 : 1, First.FKey, B >= 0 ? B : Second.FLastSeen,
                                     B >= 0 ? 0 : 1, Second.FKey));
  }

  static void Copy(TTracedElement& Target, const TTracedElement& Source) {
    const int32_t Value = Source.FKey;
    const int32_t From = IndexOf(&Source);
    const int32_t FromPosition = From >= 0 ? From : Source.FLastSeen;
    const int32_t To = FState.Callbacks != nullptr ? IndexOf(&Target) : -1;
    if (To >= 0) {
      Report(FState.Callbacks->store(FState.Callbacks->context, To, Value, FromPosition,
                                     From >= 0 ? 0 : 1, Target.FKey));
      if (From < 0) {
        Source.FLastSeen = To;  // the held value is now to be seen here
      }
    } else {
      Target.FLastSeen = FromPosition;
    }
    Target.FKey = Value;
  }

  int32_t FKey = 0;
  // Only for a copy outside the array; mutable, as storing a held copy
  // shows where its value now is without changing the copy.
  mutable int32_t FLastSeen = -1;
};

// Anything else done to an element, arithmetic above all, would make keys
// the counts and the trace never saw. Each such operator, found beside the
// elements, is declared only, returning a TOnlyCopyMoveSwapCompare: a call
// completes that type at the routine's line, so the build's first error
// says what a routine may do instead of listing candidates.
template <class T>
constexpr bool kIsElement = std::is_same_v<std::remove_cv_t<T>, TCountedElement> ||
                            std::is_same_v<std::remove_cv_t<T>, TTaggedElement> ||
                            std::is_same_v<std::remove_cv_t<T>, TTracedElement>;

template <class... Operands>
constexpr bool kNever = false;

template <class... Operands>
struct TOnlyCopyMoveSwapCompare {
  static_assert(kNever<Operands...>,
                "a sorting routine may copy, move, swap and compare elements, nothing else");
};

template <class Left, class Right>
using TRefused =
    std::enable_if_t<kIsElement<Left> || kIsElement<Right>, TOnlyCopyMoveSwapCompare<Left, Right>>;

template <class Left, class Right>
TRefused<Left, Right> operator+(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator-(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator*(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator/(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator%(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator&(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator|(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator^(const Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator+=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator-=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator*=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator/=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator%=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator&=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator|=(Left&, const Right&);
template <class Left, class Right>
TRefused<Left, Right> operator^=(Left&, const Right&);
template <class Item>
TRefused<Item, Item> operator-(const Item&);
template <class Item>
TRefused<Item, Item> operator+(const Item&);
template <class Item>
TRefused<Item, Item> operator~(const Item&);
template <class Item>
TRefused<Item, Item> operator++(Item&);
template <class Item>
TRefused<Item, Item> operator--(Item&);
template <class Item>
TRefused<Item, Item> operator++(Item&, int);
template <class Item>
TRefused<Item, Item> operator--(Item&, int);

template <void (*Routine)(int32_t*, int32_t)>
void SortEntry(int32_t* Values, int32_t High) {
  try {
    Routine(Values, High);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "sortbench plugin: the routine threw: %s\n", Error.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "sortbench plugin: the routine threw\n");
    std::abort();
  }
}

template <void (*Routine)(TCountedElement*, int32_t)>
int32_t CountEntry(int32_t* Values, int32_t High, sortbench_plugin_counts* Counts) {
  if ((Values == nullptr && High >= 0) || Counts == nullptr || High < -1) {
    return SORTBENCH_PLUGIN_REFUSED;
  }
  TCountingState& State = TCountedElement::FState;
  const TCountingState Saved = State;
  int32_t Result = SORTBENCH_PLUGIN_OK;
  try {
    // Built in full before counting starts: filling it is not the routine's work.
    std::vector<TCountedElement> Items;
    Items.reserve(static_cast<std::size_t>(High + 1));
    for (int32_t i = 0; i <= High; ++i) {
      Items.emplace_back(Values[i]);
    }
    State = TCountingState{Items.data(), Items.data() + Items.size(), 0, 0, 0};
    Routine(Items.data(), High);
    Counts->comparisons = State.Comparisons;
    Counts->stores = State.Stores;
    Counts->copies_out = State.CopiesOut;
    State = Saved;
    for (int32_t i = 0; i <= High; ++i) {
      Values[i] = Items[static_cast<std::size_t>(i)].Key();
    }
  } catch (...) {
    Result = SORTBENCH_PLUGIN_THREW;
  }
  State = Saved;
  return Result;
}

template <void (*Routine)(TTaggedElement*, int32_t)>
int32_t StabilityEntry(int32_t* Keys, int32_t* Positions, int32_t High) {
  if (((Keys == nullptr || Positions == nullptr) && High >= 0) || High < -1) {
    return SORTBENCH_PLUGIN_REFUSED;
  }
  try {
    std::vector<TTaggedElement> Items;
    Items.reserve(static_cast<std::size_t>(High + 1));
    for (int32_t i = 0; i <= High; ++i) {
      Items.push_back(TTaggedElement{Keys[i], Positions[i]});
    }
    Routine(Items.data(), High);
    for (int32_t i = 0; i <= High; ++i) {
      Keys[i] = Items[static_cast<std::size_t>(i)].Key;
      Positions[i] = Items[static_cast<std::size_t>(i)].Position;
    }
  } catch (...) {
    return SORTBENCH_PLUGIN_THREW;
  }
  return SORTBENCH_PLUGIN_OK;
}

template <void (*Routine)(TTracedElement*, int32_t)>
int32_t TraceEntry(int32_t* Values, int32_t High,
                   const sortbench_plugin_trace_callbacks* Callbacks) {
  if ((Values == nullptr && High >= 0) || High < -1 || Callbacks == nullptr ||
      Callbacks->size < sizeof(sortbench_plugin_trace_callbacks) || Callbacks->compare == nullptr ||
      Callbacks->store == nullptr) {
    return SORTBENCH_PLUGIN_REFUSED;
  }
  TTracingState& State = TTracedElement::FState;
  const TTracingState Saved = State;
  int32_t Result = SORTBENCH_PLUGIN_OK;
  try {
    std::vector<TTracedElement> Items;
    Items.reserve(static_cast<std::size_t>(High + 1));
    for (int32_t i = 0; i <= High; ++i) {
      Items.emplace_back(Values[i]);
    }
    State = TTracingState{Items.data(), Items.data() + Items.size(), Callbacks, false};
    Routine(Items.data(), High);
    State = Saved;
    for (int32_t i = 0; i <= High; ++i) {
      Values[i] = Items[static_cast<std::size_t>(i)].Key();
    }
  } catch (const TTraceStop&) {
    Result = SORTBENCH_PLUGIN_STOPPED;
  } catch (...) {
    Result = State.Stopped ? SORTBENCH_PLUGIN_STOPPED : SORTBENCH_PLUGIN_THREW;
  }
  State = Saved;
  return Result;
}

}  // namespace
}  // namespace sortbench::plugin

// Exports the entry of a plugin whose routine is the template Routine,
// shown as DisplayName (a UTF-8 string literal). Once per library, at
// namespace scope.
#define SORTBENCH_PLUGIN(Routine, DisplayName)                                                    \
  extern "C" SORTBENCH_PLUGIN_EXPORT const sortbench_plugin_table* sortbench_plugin_entry(void) { \
    static const sortbench_plugin_table Table = {                                                 \
        SORTBENCH_PLUGIN_ABI_VERSION,                                                             \
        static_cast<uint32_t>(sizeof(sortbench_plugin_table)),                                    \
        DisplayName,                                                                              \
        &::sortbench::plugin::SortEntry<&Routine<int32_t>>,                                       \
        &::sortbench::plugin::CountEntry<&Routine<::sortbench::plugin::TCountedElement>>,         \
        &::sortbench::plugin::StabilityEntry<&Routine<::sortbench::plugin::TTaggedElement>>,      \
        &::sortbench::plugin::TraceEntry<&Routine<::sortbench::plugin::TTracedElement>>};         \
    return &Table;                                                                                \
  }
