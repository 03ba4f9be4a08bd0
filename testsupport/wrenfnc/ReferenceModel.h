// A plain model of the three indicators, written straight from their formulas
// with naive windows, to check the library against (tests and benchmark).
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace reference {

struct Bars
{
    std::vector<float> high, low, close;
    int size() const { return static_cast<int>(close.size()); }
};

struct Outcome
{
    // Index of the first bar the model computed, or -1 when it found no event to start from.
    int first = -1;
    std::vector<float> result; // entries the model does not write keep the caller's fill
};

// Zero, values up to FLT_MIN in size and NaN all count as false.
inline bool True(float v)
{
    return std::fabs(v) > FLT_MIN;
}

inline float WindowMax(const std::vector<float>& x, int i, int n)
{
    // The window is cut at bar 0: for i = 2 and n = 9 it covers bars 0 to 2.
    float best = x[i];
    for (int j = std::max(0, i - n + 1); j <= i; ++j)
        best = std::max(best, x[j]);
    return best;
}

inline float WindowMin(const std::vector<float>& x, int i, int n)
{
    float best = x[i];
    for (int j = std::max(0, i - n + 1); j <= i; ++j)
        best = std::min(best, x[j]);
    return best;
}

// Bars since the latest true bar at or before i, or -1 when none.
inline int Since(const std::vector<char>& event, int i)
{
    for (int j = i; j >= 0; --j)
        if (event[j])
            return i - j;
    return -1;
}

inline int FirstTrue(const std::vector<char>& event)
{
    auto it = std::find(event.begin(), event.end(), 1);
    return it == event.end() ? -1 : static_cast<int>(it - event.begin());
}

// An event is a bar whose window high (mode 1) or window low (otherwise) goes beyond that of the
// bar before; the result counts bars since the latest one. Highs 5, 6, 6, 4 with window 2 and mode
// 1 give 5, 0, 1, 2.
inline Outcome Chelue2(const Bars& bars, int window, int mode, float fill)
{
    const int n = bars.size();
    Outcome out{-1, std::vector<float>(n, fill)};
    const auto& price = mode == 1 ? bars.high : bars.low;
    // Bars before the first event, or all when there is none, hold the price and not the fill.
    out.result = price;
    std::vector<char> event(n, 0);
    for (int i = 1; i < n; ++i) {
        float now = mode == 1 ? WindowMax(price, i, window) : WindowMin(price, i, window);
        float before = mode == 1 ? WindowMax(price, i - 1, window) : WindowMin(price, i - 1, window);
        event[i] = mode == 1 ? now > before : now < before;
    }
    out.first = FirstTrue(event);
    if (out.first < 0)
        return out;
    for (int i = out.first; i < n; ++i)
        out.result[i] = static_cast<float>(Since(event, i));
    return out;
}

// Modes 2 and 3 look for the close rising through its average, the others for it falling; modes up
// to 2 then take the higher of two highs, the others the lower of two lows.
inline Outcome Chelue3(const Bars& bars, int window, int mode, float fill)
{
    const int n = bars.size();
    Outcome out{-1, std::vector<float>(n, fill)};
    std::vector<float> average(n, 0.0f);
    for (int i = window - 1; i < n; ++i) {
        double sum = 0;
        for (int j = i - window + 1; j <= i; ++j)
            sum += bars.close[j];
        average[i] = static_cast<float>(sum / window);
    }
    std::vector<char> crossing(n, 0);
    // Bar window - 1 is the first with a real average, and each test needs the bar before.
    for (int i = window; i < n; ++i) {
        const auto& c = bars.close;
        const auto& a = average;
        crossing[i] = (mode == 2 || mode == 3) ? (c[i - 1] < a[i - 1] && c[i] >= a[i])
                                               : (a[i - 1] < c[i - 1] && a[i] >= c[i]);
    }
    out.first = FirstTrue(crossing);
    if (out.first < 0)
        return out;
    const auto& price = mode <= 2 ? bars.high : bars.low;
    for (int i = out.first; i < n; ++i) {
        int since = Since(crossing, i);
        float v1 = price[i - since];
        // For a crossing at bar 10, bar 10 itself compares bars 10 and 9 (since is 0, its distance
        // 1); bars 11 and on compare 10 and 11.
        float v2 = price[i - std::abs(since - 1)];
        out.result[i] = mode <= 2 ? (v2 < v1 ? v1 : v2) : (v2 <= v1 ? v2 : v1);
    }
    return out;
}

// Bar r (the first bar of the stop line) never signals: there is no stop value before it.
inline Outcome Chelue1(const Bars& bars, int mode, float fill)
{
    const int n = bars.size();
    Outcome out{-1, std::vector<float>(n, fill)};
    std::vector<float> k(n);
    for (int i = 0; i < n; ++i) {
        float h9 = WindowMax(bars.high, i, 9), l9 = WindowMin(bars.low, i, 9);
        float rsv = h9 != l9 ? static_cast<float>((static_cast<double>(bars.close[i]) - l9) /
                                                  (static_cast<double>(h9) - l9) * 100.0)
                             : 0.0f;
        // Two parts old value, one part new: k 40 and rsv 70 give (70 + 80) / 3 = 50.
        k[i] = i == 0 ? rsv : static_cast<float>((rsv + 2.0 * k[i - 1]) / 3.0);
    }
    std::vector<char> up(n, 0), down(n, 0), up1(n, 0), down1(n, 0);
    for (int i = 2; i < n; ++i) {
        up[i] = k[i - 1] < 50.0f && k[i] >= 50.0f;
        down[i] = 50.0f < k[i - 1] && 50.0f >= k[i];
    }
    for (int i = 2; i < n; ++i) {
        up1[i] = up[i - 1];
        down1[i] = down[i - 1];
    }
    if (FirstTrue(up1) < 0 || FirstTrue(down1) < 0)
        return out;
    // From r on both Since calls below find an event: first crossings at 5 and 9 give r = 10.
    const int r = std::max(FirstTrue(up), FirstTrue(down)) + 1;
    std::vector<float> stop(n, 0.0f);
    for (int i = r; i < n; ++i) {
        int bu = Since(up1, i), bd = Since(down1, i);
        // The later crossing rules. The stop comes from its bar and the one after, and so stays
        // level until the next crossing takes effect.
        if (bu < bd) {
            int c = i - bu;
            stop[i] = std::max(bars.high[c], bars.high[std::max(0, c - 1)]);
        } else {
            int d = i - bd;
            stop[i] = std::min(bars.low[d], bars.low[std::max(0, d - 1)]);
        }
    }
    std::vector<char> buy(n, 0), sell(n, 0);
    for (int i = r + 1; i < n; ++i) {
        int cu = Since(up, i), cd = Since(down, i);
        const auto& c = bars.close;
        buy[i] = c[i - 1] <= stop[i - 1] && c[i] > stop[i] && cu < cd;
        sell[i] = c[i - 1] >= stop[i - 1] && c[i] < stop[i] && cu > cd;
    }
    for (int i = r; i < n; ++i) {
        const auto& signal = mode == 1 ? buy : sell;
        int since = mode == 1 ? Since(up, i) : Since(down, i);
        // Counts from the bar after the latest crossing, so the first signal there yields 1 and
        // later ones 0: with a crossing at 20, bar 23 counts bars 21 to 23. On the crossing bar
        // itself the count runs from r.
        int from = since == 0 ? r : std::max(r, i - since + 1);
        int count = 0;
        for (int j = from; j <= i; ++j)
            count += signal[j];
        out.result[i] = signal[i] && count == 1 ? 1.0f : 0.0f;
    }
    out.first = r;
    return out;
}

} // namespace reference
