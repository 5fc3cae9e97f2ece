#include "sorting/SortMethods.h"

#include "sorting/BinaryInsertionSortUnit.h"
#include "sorting/BubbleSortUnit.h"
#include "sorting/QuickSortUnit.h"
#include "sorting/ShakerSortUnit.h"
#include "sorting/StraightInsertionSortUnit.h"
#include "sorting/StraightSelectionSortUnit.h"

namespace sortbench {

// The runs of spaces differ from line to line on purpose: they are part of
// the report's texts, and the number fields do not line up.
const std::array<TSortMethod, kSortMethodCount> SortMethods{{
    {"QuickSort", "Быстрая сортировка:                    %10d мкс", &QuickSort},
    {"BinaryInsertionSort", "Сортировка двоичным включением:%10d мкс", &BinaryInsertionSort},
    {"StraightInsertionSort", "Сортировка прямым включением:   %10d мкс", &StraightInsertionSort},
    {"StraightSelectionSort", "Сортировка прямым выбором:        %10d мкс", &StraightSelectionSort},
    {"ShakerSort", "Шейкерная сортировка:               %10d мкс", &ShakerSort},
    {"BubbleSort", "Пузырьковая сортировка:             %10d мкс", &BubbleSort},
}};

}  // namespace sortbench
