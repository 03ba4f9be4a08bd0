// The message window with its peers for the tests: the user settings, a node
// store in a private program folder, a screen of 800 pixels and one known
// group-information service (2048).
#pragma once

#include "app/CInterfaceDlg.h"
#include "app/controls/CListCtrlStyled.h"
#include "app/tests/AppTestSupport.h"
#include "settings/CSettingsManager.h"

#include <gtest/gtest.h>
#include <memory>

namespace app_test {

class CMessageWindowFixture : public ::testing::Test
{
protected:
    CMessageWindowFixture() : settings("CHS"), service(Gbk("资讯")) { directory.services[2048] = &service; }

    std::unique_ptr<CInterfaceDlg> MakeWindow()
    {
        CInterfaceDlg::Peers peers;
        peers.settings = &settings;
        peers.store = &folder.store;
        peers.directory = &directory;
        peers.desktop = &desktop;
        peers.programFolder = folder.Path();
        return std::make_unique<CInterfaceDlg>(peers);
    }

    void StoreAt(int left, int top)
    {
        settings.m_user.igPos =
            ScreenRect{left, top, left + CInterfaceDlg::kWidth, top + CInterfaceDlg::kHeight};
    }

    static bool IsBold(const CListCtrlStyled& list, int row)
    {
        ListCellLook look = list.GetCellLook(row, 0);
        return look.font.has_value() && look.font->bold();
    }

    CProgramFolder folder;
    CSettingsManager settings;
    CFakeDesktop desktop;
    CFakeDirectory directory;
    CFakeMessageService service;
};

} // namespace app_test
