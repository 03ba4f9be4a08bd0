/*
 * Computes the rolling extremes, averages, crossings, bar distances and counts that the indicators
 * chain together. The functions share no state and do not check bar indices against the spans:
 * callers pass start below end, and end within each series. Bars a function does not write keep
 * their old values, which Chelue2 relies on for its copied prices.
 */
#include "plugin/Series.h"

#include <cfloat>
#include <cmath>
#include <deque>
#include <vector>

namespace wrenfnc {

namespace {

// Window extreme with a monotonic deque of bar indices: every bar enters and
// leaves once. `better(a, b)` is true when a beats b; equal values keep the newer
// bar, which does not change the value written.
template <typename Better>
int WindowExtreme(ConstSeries x, int n, Series out, int start, int end, Better better)
{
    std::deque<int> window;
    for (int i = start; i < end; ++i) {
        // Bars that the new one equals or beats can never be the extreme again, so the deque stays
        // ordered from best to worst and its front is the answer. It cannot run empty below, as
        // bar i stays in for n of at least 1.
        while (!window.empty() && !better(x[window.back()], x[i]))
            window.pop_back();
        window.push_back(i);
        while (window.front() <= i - n)
            window.pop_front();
        out[i] = x[window.front()];
    }
    return start;
}

// trunc(value) as an int; out-of-range values (never produced by the formulas) saturate.
int Truncate(float value)
{
    // Written as a negation so that a NaN lands here too and gives the largest int.
    if (!(std::fabs(value) < 2147483648.0f))
        return value < 0 ? -2147483647 - 1 : 2147483647;
    return static_cast<int>(value);
}

int Magnitude(float value)
{
    return Truncate(std::fabs(value));
}

} // namespace

bool IsTrue(float value)
{
    return std::fabs(value) > FLT_MIN;
}

int Sma(ConstSeries x, int n, int m, Series out, int start, int end)
{
    if (n <= m)
        return -1;
    // The first value seeds the average: with n 3 and m 1, inputs 0, 100, 100 give 0, 33.3, 55.6.
    out[start] = x[start];
    for (int i = start + 1; i < end; ++i)
        out[i] =
            static_cast<float>((static_cast<double>(m) * x[i] + static_cast<double>(n - m) * out[i - 1]) / n);
    return start + 1;
}

int Hhv(ConstSeries x, int n, Series out, int start, int end)
{
    return WindowExtreme(x, n, out, start, end, [](float a, float b) { return a > b; });
}

int Llv(ConstSeries x, int n, Series out, int start, int end)
{
    return WindowExtreme(x, n, out, start, end, [](float a, float b) { return a < b; });
}

int Ma(ConstSeries x, int n, Series out, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i) {
        sum += x[i];
        // With start 0 and n 2, prices 10, 9, 8 give 19 / 2 = 9.5 at bar 1, then (19 + 8 - 10) / 2
        // = 8.5.
        if (i > n - 1)
            sum -= x[i - n];
        if (i >= n - 1)
            out[i] = static_cast<float>(sum / n);
    }
    return n - 1;
}

int Cross(ConstSeries x, ConstSeries y, Series out, int start, int end)
{
    out[start] = 0.0f;
    // Touching y and then rising away is no crossing: the bar before must be strictly below.
    for (int i = start + 1; i < end; ++i)
        out[i] = (x[i - 1] < y[i - 1] && x[i] >= y[i]) ? 1.0f : 0.0f;
    return start;
}

int Ref(ConstSeries x, int k, Series out, int start, int end)
{
    if (k < 0 || k >= end - start)
        return -1;
    // For k above 0, x and out must be different series: going forward, the loop would read values
    // it had just shifted.
    for (int i = start + k; i < end; ++i)
        out[i] = x[i - k];
    return start + k;
}

int RefV(ConstSeries x, ConstSeries s, Series out, int start, int end)
{
    if (Truncate(s[start]) >= end - start)
        return -1;
    for (int i = start; i < end; ++i) {
        int offset = Magnitude(s[i]);
        // Callers never pass an offset beyond the bar index; such a bar is left as it was.
        if (offset <= i)
            out[i] = x[i - offset];
    }
    return start;
}

int BarsLast(ConstSeries c, Series out, int start, int end)
{
    int first = -1;
    int last = -1;
    for (int i = start; i < end; ++i) {
        if (IsTrue(c[i])) {
            last = i;
            if (first < 0)
                first = i;
        }
        if (last >= 0)
            out[i] = static_cast<float>(i - last);
    }
    return first;
}

int Max(ConstSeries x, ConstSeries y, Series out, int start, int end)
{
    for (int i = start; i < end; ++i)
        out[i] = y[i] < x[i] ? x[i] : y[i];
    return start;
}

int Min(ConstSeries x, ConstSeries y, Series out, int start, int end)
{
    for (int i = start; i < end; ++i)
        out[i] = y[i] <= x[i] ? y[i] : x[i];
    return start;
}

int Count(ConstSeries c, ConstSeries s, Series out, int start, int end)
{
    // before[k] = true bars of c in [start, start + k).
    std::vector<int> before(static_cast<std::size_t>(end - start) + 1, 0);
    for (int i = start; i < end; ++i)
        before[i - start + 1] = before[i - start] + (IsTrue(c[i]) ? 1 : 0);
    for (int i = start; i < end; ++i) {
        long long from = start;
        if (s[i] != 0.0f) {
            long long windowStart = static_cast<long long>(i) - Magnitude(s[i]) + 1;
            from = windowStart > start ? windowStart : start;
        }
        // With start 4, bar 7 and s 2, from is 6, so bars 6 and 7 are counted. An s between 0 and
        // 1 truncates to an empty window and gives 0.
        out[i] = from > i ? 0.0f : static_cast<float>(before[i - start + 1] - before[from - start]);
    }
    return start;
}

} // namespace wrenfnc
