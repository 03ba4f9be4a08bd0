// The group information service: rights bring a group's template and index,
// new index records raise a notice, opened messages show in viewers.
#include "services/content/CIGService.h"

#include "services/content/GroupInfoUi.h"
#include "services/content/tests/ContentTestSupport.h"

#include <memory>

using namespace content_test;

namespace {

constexpr std::uint16_t kIgSid = 2049;
constexpr std::uint16_t kGroup = 5;

NodePath GroupNode(std::uint16_t kind, std::uint16_t group = kGroup)
{
    return NodePath{kIgSid, group, kind};
}

// Builds one 272-byte index record: id, reset and time at 4 bytes each, then 260 bytes of title.
// The title is cut to 259 bytes before it is padded, so a NUL ends it whatever its length. Time
// comes before reset in the arguments but after it in the bytes.
std::string Message(std::int32_t id, const std::string& title, std::int32_t time = 0, std::int32_t reset = 0)
{
    std::string title260 = title.substr(0, 259);
    title260.resize(260, '\0');
    ByteWriter out;
    out.I32(id).I32(reset).I32(time).Bytes(title260);
    return out.Take();
}

class CFakeGroupUi;

// Records what the service tells a viewer. The fake window owns it, so Destroy goes back through
// m_ui to be freed.
class CFakeViewer final : public IGroupMessageViewer
{
public:
    CFakeViewer(CFakeGroupUi& ui, std::int32_t group, std::int32_t id, std::string page)
        : m_ui(ui), group(group), id(id), page(std::move(page))
    {}
    void SetCaption(const std::string& title) override { caption = title; }
    void SetBody(const std::string& text) override { body = text; }
    void Show() override { ++shown; }
    void Destroy() override;

    CFakeGroupUi& m_ui;
    std::int32_t group, id;
    std::string page, caption, body;
    int shown = 0;
};

class CFakeGroupUi final : public IGroupInfoUi
{
public:
    bool HasMessageWindow() override { return window; }
    void ShowGroupPage(std::int32_t service, std::int32_t group) override
    {
        pages.emplace_back(service, group);
    }
    // A group not seen before starts at 0, so its first positive id counts as newest; an id equal
    // to the stored one does not. With 9 stored, 10 and then 11 both return true, while 11 and
    // then 10 gives true and false.
    bool MarkNewest(std::int32_t, std::int32_t group, std::int32_t id) override
    {
        auto& newest = newestOf[group];
        if (id <= newest)
            return false;
        newest = id;
        return true;
    }
    void MarkUnread(std::int32_t, std::int32_t, std::int32_t id) override { unread.push_back(id); }
    void PopupMessageWindow() override { ++popups; }
    void ShowNewMessageNotice(const std::string& text) override { notices.push_back(text); }
    void PlayNotifySound() override { ++sounds; }
    // The vector keeps ownership and the caller gets a plain pointer. Each viewer is a heap object
    // of its own, so that pointer stays good when later viewers make the vector grow.
    IGroupMessageViewer* CreateViewer(std::int32_t, std::int32_t group, std::int32_t id,
                                      const std::string& page) override
    {
        viewers.push_back(std::make_unique<CFakeViewer>(*this, group, id, page));
        return viewers.back().get();
    }
    // The viewer closed by the user: it reports, then frees itself.
    void Close(CIGService& service, CFakeViewer* viewer)
    {
        // The report comes first because the service is handed a reference to the viewer, which
        // Free deletes.
        service.OnHtmlDlgClosed(*viewer);
        Free(viewer);
    }
    void Free(CFakeViewer* viewer)
    {
        for (auto it = viewers.begin(); it != viewers.end(); ++it)
            if (it->get() == viewer) {
                // Erasing deletes the viewer and invalidates the iterator, so the loop must end
                // here.
                viewers.erase(it);
                return;
            }
        ADD_FAILURE() << "a viewer freed twice";
    }
    // Looks by message id alone, whatever the group, and gives null when no such viewer is open.
    CFakeViewer* Viewer(std::int32_t id)
    {
        for (auto& v : viewers)
            if (v->id == id)
                return v.get();
        return nullptr;
    }

    bool window = true;
    std::vector<std::pair<std::int32_t, std::int32_t>> pages;
    std::map<std::int32_t, std::int32_t> newestOf;
    std::vector<std::int32_t> unread;
    std::vector<std::string> notices;
    int popups = 0, sounds = 0, destroyed = 0;
    std::vector<std::unique_ptr<CFakeViewer>> viewers;
};

// Defined down here because it needs the complete CFakeGroupUi. Free deletes this object, so the
// count goes first and nothing may touch a member after the call.
void CFakeViewer::Destroy()
{
    ++m_ui.destroyed;
    m_ui.Free(this);
}

struct IgRig
{
    CServiceHarness s;
    CFakeGroupUi ui;
    CIGService* service = nullptr;

    explicit IgRig(std::int32_t product = 0)
    {
        s.h.settings.productId = product;
        service = &s.Add<CIGService>(kIgSid, &ui);
        EXPECT_TRUE(s.Connect());
        service->Start();
    }
    // Runs a step and returns just the requests it caused, by skipping as many as there were
    // before it. The result can be longer than the expected number, so a comparison with the exact
    // list also finds surplus requests.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        WaitRequests(s, before + expected);
        Settle();
        auto all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    void Grant()
    {
        After([&] { service->ProcessHostRequest(1, kGroup); }, 2);
    }
    // The index node as the server pushes it: what it held and the new records.
    void Push(const std::string& all, std::int32_t version = 1)
    {
        // The size of the whole data goes along as the last argument, so it changes with each push
        // that adds records.
        Answer(*service, GroupNode(CIGService::kIndexNode), all, version,
               static_cast<std::int32_t>(all.size()));
    }
    // Only for a message without an open viewer: an open one is just raised and sends no request,
    // so the wait for one request would not be met.
    void Open(std::int32_t id, const std::string& body)
    {
        After([&] { service->ShowMessage(kGroup, id); }, 1);
        Answer(*service, GroupNode(CIGService::kBodyNode), SimContent::PackBlock(body), 1, id);
    }
};

const std::string kNotice = G("收到新的信息：");

} // namespace

TEST(CIGService, ARightRegistersTheGroupAndAsksForItsTemplateAndIndex)
{
    IgRig rig;
    // The host's number is 0x10005, but a path part holds 16 bits, so the nodes and the stored
    // page go by 5 while the window is shown the full number.
    const auto requests = rig.After([&] { rig.service->ProcessHostRequest(1, 0x10000 + kGroup); }, 2);
    const std::vector<Request> expected = {{102, 0, 0, GroupNode(CIGService::kPageNode)},
                                           {103, 0, 0, GroupNode(CIGService::kIndexNode)}};
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(rig.ui.pages, (std::vector<std::pair<std::int32_t, std::int32_t>>{{kIgSid, 0x10000 + kGroup}}));
    // The page node is asked for once and stays out of the push paths; only the index is kept
    // there.
    EXPECT_EQ(rig.service->m_vecPushPaths, std::vector<NodePath>{GroupNode(CIGService::kIndexNode)});
    Answer(*rig.service, GroupNode(CIGService::kPageNode), SimContent::PackBlock("<html>$</html>"));
    EXPECT_EQ(rig.service->Pages().at(kGroup), "<html>$</html>");
}

TEST(CIGService, WithoutAMessageWindowARightDoesNothing)
{
    IgRig rig;
    rig.ui.window = false;
    rig.service->ProcessHostRequest(1, kGroup);
    Settle();
    EXPECT_TRUE(NodeRequests(rig.s).empty());
    EXPECT_TRUE(rig.service->Groups().empty());
}

TEST(CIGService, TheNoticeShowsTheNewestRecordByTime)
{
    struct Case
    {
        std::int32_t time10, time11;
        const char* title;
    };
    // Equal times give the later record, here 11. With 7 against 5 the title is "ten" although 11
    // has the higher id, so time decides before position.
    for (const auto& c : std::vector<Case>{{3, 3, "eleven"}, {7, 5, "ten"}, {5, 7, "eleven"}}) {
        IgRig rig;
        rig.Grant();
        // With 9 stored both records count as new when taken in order, yet the push as a whole
        // gives one notice and one sound.
        rig.ui.newestOf[kGroup] = 9;
        rig.Push(Message(10, "ten", c.time10) + Message(11, "eleven", c.time11));
        ASSERT_EQ(rig.ui.notices.size(), 1u);
        EXPECT_EQ(rig.ui.notices[0], kNotice + c.title) << c.time10 << " " << c.time11;
        EXPECT_EQ(rig.ui.sounds, 1);
    }
}

TEST(CIGService, OnlyWhatAnAnswerAddsIsLookedAt)
{
    IgRig rig;
    rig.Grant();
    const std::string first = Message(1, "one", 1);
    rig.Push(first);
    ASSERT_EQ(rig.ui.notices.size(), 1u);
    // The 100 bytes are less than the 272 of a record. The data is now 644 bytes, of which the
    // first 272 were seen before, so only record 2 is new.
    rig.Push(first + Message(2, "two", 1) + std::string(100, '\x01'), 1); // a piece of a record is ignored
    ASSERT_EQ(rig.ui.notices.size(), 2u);
    EXPECT_EQ(rig.ui.notices[1], kNotice + "two");
    rig.Push(first + Message(2, "two", 1) + std::string(100, '\x01'), 1); // nothing added
    EXPECT_EQ(rig.ui.notices.size(), 2u);
    // One page comes from the grant and one from each of the first two pushes; the third push adds
    // none.
    EXPECT_EQ(rig.ui.pages.size(), 3u) << "the group's page refreshed by each answer that added records";
}

TEST(CIGService, AResetRecordMarksItsMessageUnreadWithoutANotice)
{
    IgRig rig;
    rig.Grant();
    rig.Push(Message(4, "again", 9, 1));
    EXPECT_EQ(rig.ui.unread, std::vector<std::int32_t>{4});
    EXPECT_TRUE(rig.ui.notices.empty());
    EXPECT_EQ(rig.ui.sounds, 0);
    // MarkNewest would have created an entry for the group merely by looking it up, so an empty
    // map proves it was not called.
    EXPECT_TRUE(rig.ui.newestOf.empty()) << "not asked whether it is newest";
}

TEST(CIGService, OpeningAMessageShowsItsBodyUnderItsTitle)
{
    IgRig rig;
    rig.Grant();
    Answer(*rig.service, GroupNode(CIGService::kPageNode), SimContent::PackBlock("T"));
    // A GBK title whose character's trail byte is 0x5C, then three parts.
    const std::string kanji = "\x95\x5C"; // one character, its second byte '\'
    // The caption is what follows the last real backslash. A plain byte search would take the
    // character's second byte for a separator and leave just "c".
    rig.Push(Message(10, "a\\b\\" + kanji + "c") + Message(11, "first\\second\\third"));
    rig.Open(10, "<p>ten</p>");
    auto* viewer = rig.ui.Viewer(10);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->caption, kanji + "c");
    EXPECT_EQ(viewer->body, "<p>ten</p>");
    EXPECT_EQ(viewer->page, "T");
    EXPECT_EQ(viewer->shown, 1);

    rig.Open(11, "eleven");
    ASSERT_NE(rig.ui.Viewer(11), nullptr);
    EXPECT_EQ(rig.ui.Viewer(11)->caption, "third");
    EXPECT_EQ(rig.ui.viewers.size(), 2u);

    // Opening again only raises the viewer.
    rig.service->ShowMessage(kGroup, 10);
    Settle();
    // Two requests from the grant and one for each body; raising the viewer added none.
    EXPECT_EQ(NodeRequests(rig.s).size(), 4u);
    EXPECT_EQ(viewer->shown, 2);

    // A message not in the index opens with an empty title.
    rig.Open(99, "x");
    EXPECT_EQ(rig.ui.Viewer(99)->caption, "");
}

TEST(CIGService, ClosedViewersLeaveTheMapAndStopsAndStartsCloseTheRest)
{
    IgRig rig;
    rig.Grant();
    rig.Open(1, "a");
    rig.Open(2, "b");
    rig.ui.Close(*rig.service, rig.ui.Viewer(1));
    EXPECT_EQ(rig.service->OpenViewers(), 1u);
    // Opening the closed one asks for its body again.
    rig.Open(1, "a");
    EXPECT_EQ(rig.service->OpenViewers(), 2u);

    rig.service->Stop();
    EXPECT_EQ(rig.service->OpenViewers(), 0u);
    EXPECT_TRUE(rig.ui.viewers.empty());
    // Only the service's own closing counts: viewer 2 and the reopened viewer 1. The one closed by
    // the user went through Free without Destroy.
    EXPECT_EQ(rig.ui.destroyed, 2);

    rig.service->Start();
    rig.Grant();
    rig.Open(3, "c");
    rig.service->Start(); // a restart without a stop in between closes them too
    EXPECT_TRUE(rig.ui.viewers.empty());
    EXPECT_EQ(rig.service->OpenViewers(), 0u);
}

TEST(CIGService, ProductOneSeventyOnePopsTheWindowUpOncePerStart)
{
    IgRig rig(171);
    rig.Grant();
    rig.Push(Message(1, "a"));
    // A second push with a new record within the same start does not pop the window up again; the
    // restart below allows one more.
    rig.Push(Message(1, "a") + Message(2, "b"));
    EXPECT_EQ(rig.ui.popups, 1);
    rig.service->Start();
    rig.Grant();
    rig.Push(Message(1, "a") + Message(2, "b") + Message(3, "c"));
    EXPECT_EQ(rig.ui.popups, 2);

    IgRig other(61);
    other.Grant();
    other.Push(Message(1, "a"));
    EXPECT_EQ(other.ui.popups, 0);
}

TEST(CIGService, ShortPathsAndDamagedBlocksAreLoggedNotFatal)
{
    IgRig rig;
    rig.Grant();
    // The path stops after the group, so it names neither a page, an index nor a body.
    rig.service->OnReceiveNodeData(NodePath{kIgSid, kGroup}, {}, {});
    Answer(*rig.service, GroupNode(CIGService::kPageNode), "not a block");
    // The damaged block still leaves an entry, an empty page; without one, at() would throw.
    EXPECT_EQ(rig.service->Pages().at(kGroup), "");
    rig.Open(1, "");
    ASSERT_NE(rig.ui.Viewer(1), nullptr);
    EXPECT_EQ(rig.ui.Viewer(1)->body, "");
}
