// A run and a comparison as CSV for spreadsheets and scripts: a header line,
// then one row per cell. RFC 4180: lines end in CRLF (the last one too), a
// field holding a comma, a quote, CR or LF is quoted and its quotes doubled.
// A text field (method, pattern, status, verdict, test, note) that starts
// with "=", "+", "-", "@", a tab or CR gets a "'" in front, so a
// spreadsheet shows it as text instead of running it as a formula; number
// columns are never touched, so a negative number stays a number.
// Numbers are written with std::to_chars, so the decimal point is a dot and
// there are no thousands separators whatever the locale; decimals are the
// shortest that read back to the same double, never in exponent form. A
// field with no value (an uncounted cell's counts, a skipped cell's times)
// is empty; booleans are "true" and "false".
#pragma once

#include <string>

#include "lab/record/Comparison.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// Columns: method, pattern, n, status, batch, samples, median_ns, min_ns,
// mean_ns, mad_ns, err_percent, unstable, preempted_samples,
// undisturbed_median_ns, comparisons, stores, moves, inversions, counts_ok,
// predicted_seconds, interval_low_ns, interval_high_ns, detectable_percent,
// two_levels_low_ns, two_levels_high_ns, baseline, ratio, ratio_low,
// ratio_high, baseline_verdict, the machine events per sort and
// cycles_estimate, machine_changed, run_warnings. Times are ns per sort from
// the cell's statistics (mad_ns and err_percent empty below two samples);
// predicted_seconds (of one sample) only for a skipped cell; status is
// measured, few-samples, skipped or partial; the baseline's five only for a
// cell timed against the plan's baseline; machine_changed when the probes
// saw the machine change while it was measured; run_warnings the kinds of
// the run's warnings as the record names them, blank-separated, on every
// row.
std::string RunToCsv(const TRunResult& Run);

// Writes RunToCsv(Run) to Path beside and renamed; throws std::runtime_error
// naming the file when it cannot, leaving an old file whole.
void WriteRunCsv(const TRunResult& Run, const std::string& Path);

// Columns: method, pattern, n, verdict, test, baseline_samples,
// candidate_samples, baseline_median_ns, candidate_median_ns, ratio, ci_low,
// ci_high, u, p_value, significant, note. Verdicts: faster, slower,
// equivalent, inconclusive, too-few-samples, not-comparable, baseline-only,
// candidate-only; tests: paired-bootstrap, mann-whitney, or empty. The plan
// differences are not part of the table.
std::string ComparisonToCsv(const TComparison& Comparison);

}  // namespace sortbench::lab
