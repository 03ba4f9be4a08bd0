// The tree-list control over 100,000 items, flat (all top-level) and deep (100 chains of
// 1,000 levels, all expanded): building, mapping rows to items and back, and painting a
// control scrolled to the middle, each beside a plain pre-order walk of the same tree.
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/TreeListPainter.h"
#include "app/controls/TreeListWalk.h"

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace {

// Times a tree control on two shapes of the same size, giving each benchmark the flat tree as
// argument 0 and the deep one as argument 1. The walk, lookup and paint benchmarks share two trees
// that Shared() builds on first use, while BM_Build makes its own each round. The widgets need a
// live QApplication, so main() creates it before running any benchmark.
constexpr int kItems = 100000;
constexpr int kChains = 100;
constexpr int kDepth = kItems / kChains;

void Prepare(CTreeListCtrl& ctrl)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    ctrl.setFont(font);
    ctrl.SetStyle(TLCS_TREECOLUMN | TLCS_TREELINES | TLCS_BUTTONS | TLCS_LINESATROOT | TLCS_SHOWHEADER |
                  TLCS_ROWLINES | TLCS_COLUMNLINES | TLCS_STRIPEDROWS);
    ctrl.resize(800, 600);
    for (int i = 0; i < 3; ++i) {
        ctrl.InsertColumn(QStringLiteral("Column %1").arg(i));
        ctrl.SetColumnWidth(i, 240);
    }
}

void BuildFlat(CTreeListCtrl& ctrl)
{
    for (int i = 0; i < kItems; ++i)
        ctrl.InsertItem(QStringLiteral("item %1").arg(i), ctrl.GetRootItem());
}

void BuildDeep(CTreeListCtrl& ctrl)
{
    for (int chain = 0; chain < kChains; ++chain) {
        CTreeListItem* parent = ctrl.GetRootItem();
        for (int level = 0; level < kDepth; ++level) {
            CTreeListItem* item = ctrl.InsertItem(QStringLiteral("level %1").arg(level), parent);
            // The item is expanded while it has no children yet, so the next level goes in under a
            // parent that was already told to open.
            ctrl.Expand(item, TreeListExpandCode::Expand);
            parent = item;
        }
    }
}

struct Trees
{
    std::unique_ptr<CTreeListCtrl> flat;
    std::unique_ptr<CTreeListCtrl> deep;
};

// Built on first use; freed in main() while the application object still exists.
std::unique_ptr<Trees> g_trees;

// Whichever benchmark asks first builds both trees, even if it needs only one. Callers fetch their
// tree before the timing loop, so that work stays out of their results.
Trees& Shared()
{
    if (!g_trees) {
        g_trees = std::make_unique<Trees>();
        g_trees->flat = std::make_unique<CTreeListCtrl>();
        Prepare(*g_trees->flat);
        BuildFlat(*g_trees->flat);
        g_trees->deep = std::make_unique<CTreeListCtrl>();
        Prepare(*g_trees->deep);
        BuildDeep(*g_trees->deep);
    }
    return *g_trees;
}

CTreeListCtrl& Tree(const benchmark::State& state)
{
    return state.range(0) == 0 ? *Shared().flat : *Shared().deep;
}

// The baseline: a plain pre-order walk over every item.
int PreOrderWalk(const CTreeListItem* root)
{
    int count = 0;
    const CTreeListItem* at = root->GetChild();
    while (at != nullptr) {
        ++count;
        if (at->GetChild() != nullptr) {
            at = at->GetChild();
            continue;
        }
        // At a leaf the walk climbs until it finds an item with a next sibling, and ends once the
        // parents run out. For A with child B, followed by C: A counts 1, B counts 2, the climb
        // from B stops at A, and its sibling C makes 3.
        while (at != nullptr && at->GetNextSibling() == nullptr)
            at = at->GetParent();
        at = at != nullptr ? at->GetNextSibling() : nullptr;
    }
    return count;
}

void BM_PreOrderWalk(benchmark::State& state)
{
    CTreeListCtrl& ctrl = Tree(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(PreOrderWalk(ctrl.GetRootItem()));
}

// The control is created and destroyed inside the loop, so a round's time covers Prepare and the
// destructor as well as the inserts.
void BM_Build(benchmark::State& state)
{
    for (auto _ : state) {
        CTreeListCtrl ctrl;
        Prepare(ctrl);
        if (state.range(0) == 0)
            BuildFlat(ctrl);
        else
            BuildDeep(ctrl);
        benchmark::DoNotOptimize(ctrl.GetShownItemCount());
    }
}

// 1,000 rows spread over the whole tree, mapped to their items.
void BM_RowToItem(benchmark::State& state)
{
    CTreeListCtrl& ctrl = Tree(state);
    const int rows = ctrl.GetShownItemCount();
    for (auto _ : state) {
        // Rows are picked at an even stride: of 100,000, i = 1 gives row 100 and i = 999 gives row
        // 99,900, which stays below the row count.
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(
                ctrl.GetItemByRow(static_cast<int>(static_cast<long long>(i) * rows / 1000)));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The same 1,000 items mapped back to their rows.
void BM_ItemToRow(benchmark::State& state)
{
    CTreeListCtrl& ctrl = Tree(state);
    const int rows = ctrl.GetShownItemCount();
    // The items are looked up before timing starts, so only GetRowOfItem is measured.
    std::vector<CTreeListItem*> items;
    for (int i = 0; i < 1000; ++i)
        items.push_back(ctrl.GetItemByRow(static_cast<int>(static_cast<long long>(i) * rows / 1000)));
    for (auto _ : state) {
        for (CTreeListItem* item : items)
            benchmark::DoNotOptimize(ctrl.GetRowOfItem(item));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// One full paint of an 800 by 600 control scrolled to the middle row.
void BM_PaintMiddle(benchmark::State& state)
{
    CTreeListCtrl& ctrl = Tree(state);
    // QScrollBar clamps setValue to its current range, so the layout is brought up to date before
    // scrolling.
    ctrl.RecalcLayout();
    ctrl.GetVerticalBar()->setValue(ctrl.GetShownItemCount() / 2);
    // Selects the row three below the scroll position, so that the paint includes a selected row.
    ctrl.SelectItem(ctrl.GetItemByRow(ctrl.GetScrollPosV() + 3), 0);
    QImage image(ctrl.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&image);
        PaintTreeList(painter, ctrl, ctrl.rect());
    }
}

} // namespace

BENCHMARK(BM_PreOrderWalk)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RowToItem)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ItemToRow)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintMiddle)->Arg(0)->Arg(1)->ArgName("deep")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Qt picks its platform plugin in the QApplication constructor, so the default must be set
    // before it; a value already in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_trees.reset();
    return 0;
}
