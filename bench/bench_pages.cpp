// A peer's page in the browser view: per shape of hostile page (2 MiB of
// "<p>", of "x<br>", of unclosed "<b>", one tag of attributes without a
// value, elements of many attributes, one word, images, tables, lengths and
// style sheets), the time the user-interface thread takes to show it and the
// growth of the resident set's peak ("peak_MB"), beside the baseline of the
// same page handed to Qt's rich text whole, as the view did before. Qt's time
// for unclosed "<b>" and for one word grows with the square of their length:
// their baselines are taken at 64 KiB and 256 KiB (2 MiB would take from
// minutes to an hour); the style sheets' of ancestor and class rules at
// 34 KiB (16 KiB of rules over the elements of 18 KiB), where Qt given the
// page whole takes seconds, and the view is measured there too.
#include "app/CIe.h"
#include "testsupport/HostilePages.h"
#include "testsupport/ProcessMemory.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QByteArray>
#include <QTextBrowser>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <map>

namespace {

// The page of shape range(0) and range(1) KiB, made once.
const page_test::HostilePage& Page(const benchmark::State& state)
{
    static std::map<std::int64_t, std::vector<page_test::HostilePage>> pages;
    auto made = pages.find(state.range(1));
    if (made == pages.end())
        made = pages
                   .emplace(state.range(1),
                            page_test::HostilePages(static_cast<std::size_t>(state.range(1)) << 10))
                   .first;
    return made->second.at(static_cast<std::size_t>(state.range(0)));
}

// Shows the page in `browser` through `show` once per iteration, laid out
// whole as the shown widget lays it out, and reports the largest growth of
// the resident set's peak above what the process held before (what the
// heap holds free is given back first, so that what the page takes shows).
template <class Show> void Measure(benchmark::State& state, QTextBrowser& browser, Show&& show)
{
    state.SetLabel(Page(state).name);
    browser.resize(600, 400);
    browser.show();
    std::int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        browser.clear();
        QApplication::processEvents();
        malloc_trim(0);
        ResetPeakResident();
        const std::int64_t before = ResidentBytes();
        state.ResumeTiming();
        show();
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
        QApplication::processEvents();
        state.PauseTiming();
        growth = std::max(growth, PeakResidentBytes() - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(growth) / (1 << 20);
}

// The view: the page's bounded markup to Qt's rich text, read off the
// view's thread.
void BM_View(benchmark::State& state)
{
    const QString page = QString::fromStdString(Page(state).text);
    CIe view;
    Measure(state, view, [&] {
        view.SetDocumentHtml(page);
        // Qt reads the page on a thread of its own; the view takes it then.
        while (view.ReadyState() != CIe::kComplete)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    });
}

// The baseline: the page whole to Qt's rich text.
void BM_Whole(benchmark::State& state)
{
    const QString page = QString::fromStdString(Page(state).text);
    QTextBrowser browser;
    Measure(state, browser, [&] { browser.setHtml(page); });
}

// The shapes of style sheets (HostilePages), measured at 34 KiB too.
constexpr int kAncestorRules = 10;
constexpr int kClassRules = 11;

void Shapes(benchmark::internal::Benchmark* bench)
{
    for (int shape = 0; shape < 13; ++shape)
        bench->Args({shape, 2048});
    for (int shape : {kAncestorRules, kClassRules})
        bench->Args({shape, 34});
}

void WholeShapes(benchmark::internal::Benchmark* bench)
{
    for (int shape : {0, 1, 3, 4})
        bench->Args({shape, 2048});
    for (int shape : {2, 5}) {
        bench->Args({shape, 64});
        bench->Args({shape, 256});
    }
    for (int shape : {kAncestorRules, kClassRules})
        bench->Args({shape, 34});
}

} // namespace

BENCHMARK(BM_View)->Apply(Shapes)->ArgNames({"shape", "KiB"})->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Whole)
    ->Apply(WholeShapes)
    ->ArgNames({"shape", "KiB"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
