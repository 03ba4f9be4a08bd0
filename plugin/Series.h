// The series functions of the indicator formulas. A series is n floats indexed
// by bar (0 = oldest). Each function works on the bars [start, end), writes its
// output only inside the range it documents, and returns the first valid output
// index or -1. Arithmetic is done in double; every stored value is a float.
#pragma once

#include <span>

namespace wrenfnc {

using Series = std::span<float>;
using ConstSeries = std::span<const float>;

// True where the magnitude exceeds FLT_MIN.
bool IsTrue(float value);

// out[start] = x[start]; out[i] = (m*x[i] + (n-m)*out[i-1]) / n. -1 when n <= m.
int Sma(ConstSeries x, int n, int m, Series out, int start, int end);
// Highest (lowest) x over the last n bars, the window clipped at start. Linear time.
int Hhv(ConstSeries x, int n, Series out, int start, int end);
int Llv(ConstSeries x, int n, Series out, int start, int end);
// Running n-bar average from bar n-1 on (the sum starts at `start`).
int Ma(ConstSeries x, int n, Series out, int start, int end);
// 1.0 where x crosses y from below (x[i-1] < y[i-1] and x[i] >= y[i]); out[start] = 0.
int Cross(ConstSeries x, ConstSeries y, Series out, int start, int end);
// out[i] = x[i-k] from start + k; -1 when k < 0 or k >= end - start.
int Ref(ConstSeries x, int k, Series out, int start, int end);
// out[i] = x[i - trunc(|s[i]|)]; -1 when trunc(s[start]) >= end - start.
int RefV(ConstSeries x, ConstSeries s, Series out, int start, int end);
// Bars since the latest true bar of c, from the first true bar on; -1 when c is never true.
int BarsLast(ConstSeries c, Series out, int start, int end);
// out[i] = x[i] when y[i] < x[i], else y[i].
int Max(ConstSeries x, ConstSeries y, Series out, int start, int end);
// out[i] = y[i] when y[i] <= x[i], else x[i].
int Min(ConstSeries x, ConstSeries y, Series out, int start, int end);
// True bars of c in [from, i], from = start when s[i] == 0, else max(start, i - trunc(|s[i]|) + 1).
// Linear time through prefix counts.
int Count(ConstSeries c, ConstSeries s, Series out, int start, int end);

} // namespace wrenfnc
