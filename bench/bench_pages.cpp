// A peer's page in the browser view: per shape of hostile page (2 MiB of
// "<p>", of "x<br>", of unclosed "<b>", one tag of attributes without a
// value, elements of many attributes, one word, images, tables, lengths and
// style sheets), the time until it is shown (its child reads, lays out and
// draws it), the processor time of the user-interface thread ("view_ms")
// and of the child ("child_ms"), and the growth of the driver's resident
// set's peak ("peak_MB"), beside the baseline of the
// same page handed to Qt's rich text whole, as the view did before; and a
// child's start, to the first page shown ("BM_ChildStart"), and a normal page
// from its arrival until it is shown ("BM_NormalPage"). Qt's time
// for unclosed "<b>" and for one word grows with the square of their length:
// their baselines are taken at 64 KiB and 256 KiB (2 MiB would take from
// minutes to an hour); the style sheets' of ancestor and class rules at
// 34 KiB (16 KiB of rules over the elements of 18 KiB), where Qt given the
// page whole takes seconds, and the view is measured there too.
// The style sheets' charge (app/PageStyle.h) is held against Qt itself: for
// each page of style sheets, the processor time Qt takes for the built page's
// sheets (the page laid out with them, less the page laid out without them) must
// stay within a fixed multiple of the checks the sheet is charged; a page past
// it fails the benchmark (its exit status 1).
#include "app/CIe.h"
#include "app/PageMarkup.h"
#include "app/PageStyle.h"
#include "platform/ProcessClock.h"
#include "platform/ThreadClock.h"
#include "testsupport/HostilePages.h"
#include "testsupport/ProcessMemory.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QByteArray>
#include <QTextBrowser>
#include <QTextDocument>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <ctime>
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
template <class View, class Show> void Measure(benchmark::State& state, View& browser, Show&& show)
{
    state.SetLabel(Page(state).name);
    browser.resize(600, 400);
    browser.show();
    std::int64_t growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QApplication::processEvents();
        malloc_trim(0);
        ResetPeakResident();
        const std::int64_t before = ResidentBytes();
        state.ResumeTiming();
        show();
        QApplication::processEvents();
        state.PauseTiming();
        growth = std::max(growth, PeakResidentBytes() - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(growth) / (1 << 20);
}

// Shows `page` in `view` once its child has drawn it.
void ShowInView(CIe& view, const QString& page)
{
    view.SetDocumentHtml(page);
    while (view.ReadyState() != CIe::kComplete)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The view: the page's bounded markup to its child, which reads, lays out
// and draws it.
void BM_View(benchmark::State& state)
{
    const QString page = QString::fromStdString(Page(state).text);
    CIe view;
    view.resize(600, 400);
    view.show();
    ShowInView(view, QStringLiteral("<p>started</p>"));
    const platform::CThreadClock thread = platform::CThreadClock::OfThisThread();
    const platform::CProcessClock child = platform::CProcessClock::Of(view.Child().ChildPid());
    const std::int64_t threadBefore = thread.Ns();
    const std::int64_t childBefore = child.Ns();
    Measure(state, view, [&] { ShowInView(view, page); });
    state.counters["view_ms"] = static_cast<double>(thread.Ns() - threadBefore) / 1e6 / state.iterations();
    state.counters["child_ms"] = static_cast<double>(child.Ns() - childBefore) / 1e6 / state.iterations();
}

// A normal advertisement page, from its arrival (given to the view) until it
// is shown (its child has read, laid out and drawn it), the child started.
void BM_NormalPage(benchmark::State& state)
{
    const QString page = QString::fromUtf8(
        "<html><head><title>\xE9\x80\x9A\xE7\x9F\xA5</title><style>.t { color: #c00; font-weight: bold } td "
        "{ padding: 2px }</style></head><body id=1 bgcolor=#ffffff><div align=center><font size=4 "
        "color=red><b>\xE5\x85\xAC\xE5\x91\x8A</b></font></div><p class=t>text with <a "
        "href=\"http://127.0.0.1:9/a?x=1&amp;y=2\">a link</a> &amp; more<br>second line<p>more <i>italic "
        "<u>under</u></i> &copy; 2024<table border=1 width=\"100%\"><tr><th>a<th>b<tr><td>600000<td "
        "nowrap>name<tr><td colspan=2>sum</table><ul><li>one<li>two<ol><li>a<li>b</ol></ul><pre>  kept   "
        "as\n  written</pre><hr><center><small>end</small></center></body></html>");
    CIe view;
    view.resize(600, 400);
    view.show();
    ShowInView(view, QStringLiteral("<p>started</p>"));
    for (auto _ : state)
        ShowInView(view, page);
}

// A child's start: a view's first page, from the request to the page drawn,
// with the child's own processor time until it is ready and shows it.
void BM_ChildStart(benchmark::State& state)
{
    double childMs = 0;
    for (auto _ : state) {
        CIe view;
        view.resize(600, 400);
        view.show();
        ShowInView(view, QStringLiteral("<p>a page</p>"));
        state.PauseTiming();
        childMs += static_cast<double>(platform::CProcessClock::Of(view.Child().ChildPid()).Ns()) / 1e6;
        state.ResumeTiming();
    }
    state.counters["child_ms"] = childMs / state.iterations();
}

// The baseline: the page whole to Qt's rich text.
void BM_Whole(benchmark::State& state)
{
    const QString page = QString::fromStdString(Page(state).text);
    QTextBrowser browser;
    Measure(state, browser, [&] {
        browser.setHtml(page);
        benchmark::DoNotOptimize(browser.document()->documentLayout()->documentSize());
    });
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

// The processor time that Qt may take for a sheet, per check it is charged,
// and for nothing: kWork checks within 0.5 s.
constexpr double kMsPerCheck = 500.0 / CPageStyle::kWork;
constexpr double kSlackMs = 20;
bool g_chargePassed = false;

// The pages of style sheets: those of StylePages(), the style shapes of
// HostilePages() at 2 MiB, and pages whose rules are kept up to kWork, of
// each kind of charge.
const std::vector<page_test::HostilePage>& StylePages()
{
    using page_test::Repeated;
    static const std::vector<page_test::HostilePage> pages = [] {
        std::vector<page_test::HostilePage> all = page_test::StylePages();
        const std::string deep = Repeated(Repeated("<b>", 90) + "x" + Repeated("</b>", 120), 128 << 10);
        const std::string words = Repeated(
            "<b title=\"" + Repeated("x ", 400) + "\" class=\"" + Repeated("x ", 400) + "\">x</b>", 120000);
        all.push_back({"a class rule over a class of 55,000 words",
                       "<style>.a{color:red}</style><b class=\"" + Repeated("x ", 110000) + "\">x</b>"});
        all.push_back({"class rules over classes of 200 words",
                       "<style>" + Repeated(".a{color:red}", 16000) + "</style>" + words});
        all.push_back({"word list rules over titles of 200 words",
                       "<style>" + Repeated("[title~=a]{color:red}", 16000) + "</style>" + words});
        all.push_back({"matching sheets over line breaks",
                       Repeated("<style>br{color:red}</style>", 1360 * 28) + Repeated("<br>", 1360 * 4)});
        all.push_back({"named rules over <b> 30 deep",
                       "<style>" + Repeated("b{color:red}", 16000) + "</style>" + deep});
        all.push_back({"universal rules over <b> 30 deep",
                       "<style>" + Repeated("*{color:red}", 16000) + "</style>" + deep});
        all.push_back({"ancestor rules over <i><b>", "<style>" + Repeated("i b{color:red}", 16000) +
                                                         "</style>" +
                                                         Repeated("<i><b>x</b></i>", 128 << 10)});
        for (page_test::HostilePage& page : page_test::HostilePages()) {
            const std::string name = page.name;
            if (name == "ancestor rules" || name == "class rules" || name == "universal rules")
                all.push_back(std::move(page));
        }
        return all;
    }();
    return pages;
}

// The least processor time of three layouts of `html` by Qt's rich text, in ms.
double LayoutMs(const QString& html)
{
    double least = 0;
    for (int round = 0; round < 3; ++round) {
        const std::clock_t start = std::clock();
        QTextDocument document;
        document.setTextWidth(600);
        document.setHtml(html);
        benchmark::DoNotOptimize(document.documentLayout()->documentSize());
        const double ms = static_cast<double>(std::clock() - start) * 1000 / CLOCKS_PER_SEC;
        least = round == 0 ? ms : std::min(least, ms);
    }
    return least;
}

// The built page without its sheets (their elements too: Qt takes even an
// empty sheet on each element).
std::string WithoutSheets(std::string html)
{
    for (std::size_t open = html.find("<style>"); open != std::string::npos;
         open = html.find("<style>", open)) {
        const std::size_t close = html.find("</style>", open);
        if (close == std::string::npos)
            break;
        html.erase(open, close + 8 - open);
    }
    return html;
}

void BM_StyleCharge(benchmark::State& state)
{
    const page_test::HostilePage& page = StylePages().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(page.name);
    const CPageMarkup built = CPageMarkup::Build(page.text);
    const QString with = QString::fromStdString(built.Html());
    const QString without = QString::fromStdString(WithoutSheets(built.Html()));
    double sheetMs = 0;
    for (auto _ : state)
        sheetMs = LayoutMs(with) - LayoutMs(without);
    const double allowedMs = kMsPerCheck * static_cast<double>(built.StyleWork()) + kSlackMs;
    state.counters["sheet_ms"] = sheetMs;
    state.counters["charge"] = static_cast<double>(built.StyleWork());
    state.counters["allowed_ms"] = allowedMs;
    if (sheetMs > allowedMs) {
        g_chargePassed = true;
        state.SkipWithError("Qt's time for the sheet passes the multiple of its charge");
    }
}

void StyleShapes(benchmark::internal::Benchmark* bench)
{
    for (std::size_t shape = 0; shape < StylePages().size(); ++shape)
        bench->Args({static_cast<std::int64_t>(shape)});
}

} // namespace

BENCHMARK(BM_StyleCharge)
    ->Apply(StyleShapes)
    ->ArgNames({"shape"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ChildStart)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NormalPage)->Unit(benchmark::kMillisecond)->Iterations(20);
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
    CPageChild::SetProgram(TICKPUMP_PAGE_PATH);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return g_chargePassed ? 1 : 0;
}
