// The status page's test fixture, shared by the page's tests without a
// network and those against quotesim: one suite, named after the page.
#pragma once

#include "app/CStatusDlg.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListItem.h"
#include "app/tests/PageTestSupport.h"

namespace status_test {

inline QString Utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// The packet a server sends: a header of `length` (whole packet), 772 and
// `command`, then `body`.
inline std::string Answer(std::int32_t command, const std::string& body = {}, std::int32_t length = -1)
{
    ByteWriter writer;
    writer.I32(length >= 0 ? length : static_cast<std::int32_t>(12 + body.size()))
        .I32(772)
        .I32(command)
        .Bytes(body);
    return writer.Take();
}

} // namespace status_test

// The suite carries the page's name; ::CStatusDlg is the page itself.
namespace suites {

class CStatusDlg : public page_test::CPageFixture
{
protected:
    // The page's tests play service types started within an open start cycle;
    // a test of a closed cycle closes it.
    CStatusDlg() { owner.cycleOpen = true; }

    ::CStatusDlg& Page()
    {
        if (!m_page) {
            m_page = std::make_unique<::CStatusDlg>(::CStatusDlg::Peers{&settings, &owner, &clock});
            ui.status = m_page.get();
        }
        return *m_page;
    }
    void Close()
    {
        ui.status = nullptr;
        m_page.reset();
    }
    CTreeListItem* TypeRow(int typeId) { return Page().TypeRow(typeId); }
    CTreeListItem* ServerRow(int typeId, int serverId) { return Page().ServerRow(TypeRow(typeId), serverId); }
    QString Text(CTreeListItem* row, int column)
    {
        const QString* text = row ? row->GetItemText(column) : nullptr;
        return text ? *text : QString("<none>");
    }
    void Select(CTreeListItem* row) { Page().Tree().SelectItem(row); }
    // A catalogue of three types: 1 Selected on servers 10 and 20, 2 on 20 and an
    // unknown 99, 3 without servers; and the system group.
    void SmallCatalogue()
    {
        AddServer(10, "甲", "", 0);
        AddServer(20, "乙", "", 0);
        AddType(-1, "system", {10});
        AddType(1, "沪深", {10, 20}, true);
        AddType(2, "港股", {20, 99, 30});
        AddType(3, "资讯", {});
        AddServer(30, "丙", "", 0);
    }
    // Plays a connection's events into the running link of the server.
    void Connect(int serverId)
    {
        auto* link = Page().Link(serverId);
        ASSERT_NE(link, nullptr);
        link->OnConnecting();
        link->OnConnect();
    }
    void Receive(int serverId, const std::string& bytes)
    {
        auto* link = Page().Link(serverId);
        ASSERT_NE(link, nullptr);
        link->OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
    }

    std::unique_ptr<::CStatusDlg> m_page;
};

} // namespace suites
