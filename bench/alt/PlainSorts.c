/* Plain C renditions of the six methods, step for step the same comparisons
   and stores as the program's routines. This one source is compiled once per
   form; the build names the form's table through SORTBENCH_PLAIN_FORM. */
#include "PlainSorts.h"

#include <stdlib.h>

typedef struct {
  int32_t Left;
  int32_t Right;
} TRange;

/* A growing array of pointers to ranges that Push allocates one by one. Whoever pops a range frees
   it, and QuickSort frees Items at the end. */
typedef struct {
  TRange** Items;
  size_t Count;
  size_t Capacity;
} TRangeStack;

static void Push(TRangeStack* Stack, int32_t Left, int32_t Right) {
  TRange* Range = malloc(sizeof *Range);
  if (Range == NULL)
    abort();
  Range->Left = Left;
  Range->Right = Right;
  if (Stack->Count == Stack->Capacity) {
    /* Capacity goes 1, 2, 4, 8, so a long run of pushes seldom moves the array. */
    size_t Capacity = Stack->Capacity == 0 ? 1 : 2 * Stack->Capacity;
    TRange** Items = realloc(Stack->Items, Capacity * sizeof *Items);
    if (Items == NULL)
      abort();
    Stack->Items = Items;
    Stack->Capacity = Capacity;
  }
  Stack->Items[Stack->Count++] = Range;
}

static void QuickSort(int32_t* A, int32_t High) {
  TRangeStack Stack = {NULL, 0, 0};
  /* An empty array (High = -1) leaves before the first Push, so there is nothing to free. */
  if (High < 0)
    return;
  Push(&Stack, 0, High);
  do {
    TRange* Range = Stack.Items[--Stack.Count];
    int32_t L = Range->Left;
    int32_t R = Range->Right;
    free(Range);
    do {
      int32_t i = L;
      int32_t j = R;
      /* The sum is taken unsigned because L + R can pass 2147483647, which would overflow int32_t. */
      int32_t x = A[(int32_t)(((uint32_t)L + (uint32_t)R) / 2)];
      do {
        /* The strict comparisons stop at an element equal to x, which keeps the first scans inside
           the range without a bounds check. */
        while (A[i] < x)
          ++i;
        while (x < A[j])
          --j;
        if (i <= j) {
          int32_t Temp = A[i];
          A[i] = A[j];
          A[j] = Temp;
          ++i;
          --j;
        }
      } while (i <= j);
      /* The right part waits on the stack while the inner loop goes on with the left one, L..j. */
      if (i < R)
        Push(&Stack, i, R);
      R = j;
    } while (L < R);
  } while (Stack.Count > 0);
  free(Stack.Items);
}

static void BinaryInsertionSort(int32_t* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    int32_t x = A[i];
    int32_t L = 0;
    int32_t R = i;
    /* Ends with L = R just after the elements equal to x: inserting 2 into 1 2 2 3 gives R = 3, so
       equal values keep their order. */
    while (L < R) {
      int32_t m = (L + R) / 2;
      if (x < A[m])
        R = m;
      else
        L = m + 1;
    }
    for (int32_t k = i; k > R; --k)
      A[k] = A[k - 1];
    A[R] = x;
  }
}

static void StraightInsertionSort(int32_t* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    int32_t x = A[i];
    int32_t j = i - 1;
    while (j >= 0 && x < A[j]) {
      A[j + 1] = A[j];
      --j;
    }
    A[j + 1] = x;
  }
}

static void StraightSelectionSort(int32_t* A, int32_t High) {
  for (int32_t i = 0; i < High; ++i) {
    int32_t k = i;
    int32_t x = A[i];
    for (int32_t j = i + 1; j <= High; ++j) {
      if (A[j] < x) {
        k = j;
        x = A[j];
      }
    }
    A[k] = A[i];
    A[i] = x;
  }
}

static void ShakerSort(int32_t* A, int32_t High) {
  int32_t L = 1;
  int32_t R = High;
  int32_t k = High;
  do {
    for (int32_t j = R; j >= L; --j) {
      if (A[j] < A[j - 1]) {
        int32_t Temp = A[j - 1];
        A[j - 1] = A[j];
        A[j] = Temp;
        k = j;
      }
    }
    /* k is the place of the last swap and the elements left of it are final, so L jumps past it; R
       is cut the same way after the upward pass. */
    L = k + 1;
    for (int32_t j = L; j <= R; ++j) {
      if (A[j] < A[j - 1]) {
        int32_t Temp = A[j - 1];
        A[j - 1] = A[j];
        A[j] = Temp;
        k = j;
      }
    }
    R = k - 1;
  } while (L <= R);
}

static void BubbleSort(int32_t* A, int32_t High) {
  for (int32_t Pass = 0; Pass <= High; ++Pass) {
    for (int32_t j = 0; j < High; ++j) {
      if (A[j + 1] < A[j]) {
        int32_t Temp = A[j];
        A[j] = A[j + 1];
        A[j + 1] = Temp;
      }
    }
  }
}

const TPlainForm SORTBENCH_PLAIN_FORM = {{QuickSort, BinaryInsertionSort, StraightInsertionSort,
                                          StraightSelectionSort, ShakerSort, BubbleSort}};
