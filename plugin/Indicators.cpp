/*
 * Turns the host's bars into signals, bar distances or stop lines by chaining the functions of
 * Series.h over temporary buffers. Each entry point builds a view of the record and runs its body
 * under Guarded; the body checks parameters and bar count before it allocates or writes. The bar
 * returned by one step is often the start of the next, since earlier bars hold only the fill
 * value.
 */
#include "plugin/Indicators.h"

#include "plugin/CalcRecord.h"
#include "plugin/Series.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace wrenfnc {

namespace {

using Buffer = std::vector<float>;

Buffer MakeSeries(int n, float fill = 0.0f)
{
    return Buffer(static_cast<std::size_t>(n), fill);
}

// Runs one indicator; a failed allocation (or anything else thrown) is -1.
template <typename Body> int Guarded(Body body)
{
    try {
        return body();
    } catch (...) {
        return -1;
    }
}

int Chelue1Body(const CalcRecordView& rec)
{
    auto mode = rec.IntParam(0);
    const int n = rec.BarCount();
    // Three bars are the least that work: Sma makes bar 1 the first usable one, and the one-bar
    // Ref from there needs two bars.
    if (!rec.Valid() || rec.ParamCount() != 1 || !mode || *mode < 1 || *mode > 2 || n <= 2)
        return -1;

    const Buffer high = rec.Prices(Price::High);
    const Buffer low = rec.Prices(Price::Low);
    const Buffer close = rec.Prices(Price::Close);

    Buffer h9 = MakeSeries(n), l9 = MakeSeries(n), rsv = MakeSeries(n), k = MakeSeries(n);
    Hhv(high, 9, h9, 0, n);
    Llv(low, 9, l9, 0, n);
    for (int i = 0; i < n; ++i)
        rsv[i] = h9[i] != l9[i] ? static_cast<float>((static_cast<double>(close[i]) - l9[i]) /
                                                     (static_cast<double>(h9[i]) - l9[i]) * 100.0)
                                : 0.0f;
    const int from = Sma(rsv, 3, 1, k, 0, n);

    const Buffer fifty = MakeSeries(n, 50.0f);
    Buffer up = MakeSeries(n), down = MakeSeries(n);
    Cross(k, fifty, up, from, n);
    Cross(fifty, k, down, from, n);

    // These are the crossings moved one bar later, so i - bu[i] is the bar after the latest upward
    // crossing, and the 2-bar extreme there spans the crossing bar and its successor.
    Buffer up1 = MakeSeries(n), down1 = MakeSeries(n), bu = MakeSeries(n), bd = MakeSeries(n);
    Ref(up, 1, up1, from, n);
    Ref(down, 1, down1, from, n);
    const int firstUp1 = BarsLast(up1, bu, from + 1, n);
    const int firstDown1 = BarsLast(down1, bd, from + 1, n);
    if (firstUp1 < 0 || firstDown1 < 0)
        return -1;

    Buffer h2 = MakeSeries(n), l2 = MakeSeries(n), stop = MakeSeries(n);
    Hhv(high, 2, h2, 0, n);
    Llv(low, 2, l2, 0, n);
    // From s on both distances are set. They never tie, because K cannot rise and fall through 50
    // on the same bar; the smaller one belongs to the latest crossing.
    const int s = std::max(firstUp1, firstDown1);
    for (int i = s; i < n; ++i)
        stop[i] = bu[i] < bd[i] ? h2[i - static_cast<int>(bu[i])] : l2[i - static_cast<int>(bd[i])];

    Buffer cu = MakeSeries(n), cd = MakeSeries(n);
    const int firstUp = BarsLast(up, cu, from, n);
    const int firstDown = BarsLast(down, cd, from, n);
    const int r = std::max(firstUp, firstDown) + 1;

    // The stop line starts at bar r, so bar r has no previous stop value to be
    // crossed from: no crossing can be established there and it gives no signal.
    Buffer buy = MakeSeries(n), sell = MakeSeries(n);
    for (int i = r + 1; i < n; ++i) {
        buy[i] = close[i - 1] <= stop[i - 1] && close[i] > stop[i] && cu[i] < cd[i] ? 1.0f : 0.0f;
        sell[i] = close[i - 1] >= stop[i - 1] && close[i] < stop[i] && cu[i] > cd[i] ? 1.0f : 0.0f;
    }

    Buffer signalCount = MakeSeries(n);
    const bool buying = *mode == 1;
    const Buffer& signal = buying ? buy : sell;
    // The count reaches back to the bar after the latest crossing, so only the first signal since
    // then passes; on the crossing bar the distance is 0 and Count starts at r instead.
    Count(signal, buying ? cu : cd, signalCount, r, n);
    float* result = rec.Result();
    for (int i = r; i < n; ++i)
        result[i] = IsTrue(signal[i]) && std::fabs(signalCount[i] - 1.0) < 0.01 ? 1.0f : 0.0f;
    return r;
}

int Chelue2Body(const CalcRecordView& rec)
{
    auto window = rec.IntParam(0);
    auto mode = rec.IntParam(1);
    const int n = rec.BarCount();
    if (!rec.Valid() || rec.ParamCount() != 2 || !window || !mode || *window < 1 || *window > 500 ||
        *mode < 1 || *mode > 2 || *window >= n)
        return -1;

    const bool highs = *mode == 1;
    // The prices go in first, so bars before the first new extreme keep them, also when there is
    // none and -1 is returned.
    Series result(rec.Result(), static_cast<std::size_t>(n));
    const Buffer prices = rec.Prices(highs ? Price::High : Price::Low);
    std::copy(prices.begin(), prices.end(), result.begin());

    Buffer extreme = MakeSeries(n), previous = MakeSeries(n), event = MakeSeries(n);
    if (highs)
        Hhv(prices, *window, extreme, 0, n);
    else
        Llv(prices, *window, extreme, 0, n);
    Ref(extreme, 1, previous, 0, n);
    // Highs 5, 4, 6, 6, 7 with window 2 give extremes 5, 5, 6, 6, 7, so bars 2 and 4 are events
    // and the result is 5, 4, 0, 1, 0.
    for (int i = 1; i < n; ++i)
        event[i] = (highs ? extreme[i] > previous[i] : extreme[i] < previous[i]) ? 1.0f : 0.0f;
    return BarsLast(event, result, 1, n);
}

int Chelue3Body(const CalcRecordView& rec)
{
    auto window = rec.IntParam(0);
    auto mode = rec.IntParam(1);
    const int n = rec.BarCount();
    if (!rec.Valid() || rec.ParamCount() != 2 || !window || !mode || *window < 1 || *mode < 1 || *mode > 4 ||
        *window >= n)
        return -1;

    const Buffer close = rec.Prices(Price::Close);
    Buffer average = MakeSeries(n), crossing = MakeSeries(n), since = MakeSeries(n);
    const int from = Ma(close, *window, average, 0, n);
    // Modes 2 and 3 look for the close rising through its average, modes 1 and 4 for it falling.
    if (*mode == 2 || *mode == 3)
        Cross(close, average, crossing, from, n);
    else
        Cross(average, close, crossing, from, n);
    const int first = BarsLast(crossing, since, from, n);
    if (first < 0)
        return -1;

    const Buffer prices = rec.Prices(*mode <= 2 ? Price::High : Price::Low);
    Buffer atCrossing = MakeSeries(n), afterCrossing = MakeSeries(n);
    RefV(prices, since, atCrossing, first, n);
    // One less turns the distance to the crossing bar into the distance to the bar after it. On
    // the crossing bar itself 0 becomes -1, whose magnitude makes RefV read the bar before: highs
    // 9, 12, 13 with the crossing at 12 give 12 there and 13 on the next bar.
    for (int i = first; i < n; ++i)
        since[i] -= 1.0f;
    RefV(prices, since, afterCrossing, first, n);

    Series result(rec.Result(), static_cast<std::size_t>(n));
    if (*mode <= 2)
        Max(atCrossing, afterCrossing, result, first, n);
    else
        Min(atCrossing, afterCrossing, result, first, n);
    return first;
}

} // namespace

int Chelue1(void* record)
{
    return Guarded([&] { return Chelue1Body(CalcRecordView(record)); });
}

int Chelue2(void* record)
{
    return Guarded([&] { return Chelue2Body(CalcRecordView(record)); });
}

int Chelue3(void* record)
{
    return Guarded([&] { return Chelue3Body(CalcRecordView(record)); });
}

} // namespace wrenfnc
