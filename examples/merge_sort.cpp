// g++ -std=c++17 -O2 -shared -fPIC -I include examples/merge_sort.cpp -o merge_sort.so
//
// Top-down merge sort with one buffer of n elements, allocated per sort.
// Stable: on equal keys the merge takes the left run's element first (it
// takes the right one only when it is strictly smaller); written with
// "Left < Right ? left : right" it would not be.
#include <sortbench/plugin.h>

#include <cstdint>
#include <vector>

// Sorts A[Low..High], using Buffer[Low..High] for the merge.
template <class T>
void MergeSortRange(T* A, std::vector<T>& Buffer, int32_t Low, int32_t High) {
  if (Low >= High) {
    return;
  }
  const int32_t Middle = Low + (High - Low) / 2;
  MergeSortRange(A, Buffer, Low, Middle);
  MergeSortRange(A, Buffer, Middle + 1, High);
  for (int32_t i = Low; i <= High; ++i) {
    Buffer[static_cast<std::size_t>(i)] = A[i];
  }
  int32_t Left = Low;
  int32_t Right = Middle + 1;
  int32_t Out = Low;
  while (Left <= Middle && Right <= High) {
    if (Buffer[static_cast<std::size_t>(Right)] < Buffer[static_cast<std::size_t>(Left)]) {
      A[Out++] = Buffer[static_cast<std::size_t>(Right++)];
    } else {
      A[Out++] = Buffer[static_cast<std::size_t>(Left++)];
    }
  }
  while (Left <= Middle) {
    A[Out++] = Buffer[static_cast<std::size_t>(Left++)];
  }
  while (Right <= High) {
    A[Out++] = Buffer[static_cast<std::size_t>(Right++)];
  }
}

template <class T>
void MergeSort(T* A, int32_t High) {
  if (High < 1) {
    return;
  }
  std::vector<T> Buffer(A, A + High + 1);
  MergeSortRange(A, Buffer, 0, High);
}

SORTBENCH_PLUGIN(MergeSort, "Слияние (с буфером)")
