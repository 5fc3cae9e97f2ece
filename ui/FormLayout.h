// The window's stored description: its size, fonts and texts, and each
// control's place and size in pixels of the client area at 96 pixels per inch.
#pragma once

namespace sortbench::ui {

struct TControlLayout {
  int Left;
  int Top;
  int Width;
  int Height;
};

// ---- The form ----
inline constexpr const char* kFormCaption = "Сравнение методов сортировки";
inline constexpr int kClientWidth = 642;
inline constexpr int kClientHeight = 403;

// Tahoma 8 pt: the face of the form, its controls and the message boxes.
inline constexpr const char* kFormFontFamily = "Tahoma";
inline constexpr int kFormFontPixels = 11;
// Verdana 10 pt: the results pane's own face, wider for the report columns.
inline constexpr const char* kMemoFontFamily = "Verdana";
inline constexpr int kMemoFontPixels = 13;
// One list row per array element.
inline constexpr int kListItemHeight = 13;

// ---- The controls, in creation order ----
inline constexpr TControlLayout kLabel1Layout{89, 19, 61, 13};
inline constexpr const char* kLabel1Text = "Результаты";

// Two lines each: the text wraps inside the box.
inline constexpr TControlLayout kLabel2Layout{504, 8, 54, 26};
inline constexpr const char* kLabel2Text = "Исходный массив";
inline constexpr TControlLayout kLabel3Layout{574, 8, 44, 26};
inline constexpr const char* kLabel3Text = "Отсорт. массив";

inline constexpr TControlLayout kInitialArrayLayout{504, 38, 58, 355};

inline constexpr TControlLayout kStartLayout{8, 69, 75, 25};
inline constexpr const char* kStartText = "Старт";
inline constexpr TControlLayout kTestLayout{8, 368, 75, 25};
inline constexpr const char* kTestText = "Тест";

inline constexpr TControlLayout kResultsLayout{89, 38, 400, 355};

inline constexpr TControlLayout kLoadLayout{8, 38, 75, 25};
inline constexpr const char* kLoadText = "Загрузить";

inline constexpr TControlLayout kSortedArrayLayout{574, 38, 57, 355};

// ---- Shown while a command measures, in the free part of the left column
// below "Старт" ----
inline constexpr TControlLayout kStopLayout{8, 100, 75, 25};
inline constexpr const char* kStopText = "Стоп";
inline constexpr TControlLayout kProgressLayout{8, 131, 75, 16};
// The size and method being sorted and the time left, wrapped.
inline constexpr TControlLayout kProgressTextLayout{8, 151, 75, 92};
// The progress text's last line once "Стоп" ended the command; it stays
// until the next command or load.
inline constexpr const char* kStoppedText = "остановлено";
// How often the bar and the time left move on between two report lines.
inline constexpr int kProgressRefreshMilliseconds = 250;

// ---- Opens the analysis window; in the free part of the left column, above
// "Тест" and clear of the progress controls ----
inline constexpr TControlLayout kAnalysisLayout{8, 337, 75, 25};
inline constexpr const char* kAnalysisText = "Анализ…";

// The open dialog offers data files only.
inline constexpr const char* kDataFileFilter = "*.dat";

}  // namespace sortbench::ui
