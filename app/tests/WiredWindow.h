// The main window as the application object wires it (CProgramWiring with
// the driver's own pages), over a settings object, a start manager and a
// program folder of the test's own.
#pragma once

#include "app/CInterfaceDlg.h"
#include "app/CTICKPUMPDlg.h"
#include "app/ProgramWiring.h"
#include "app/tests/AppTestSupport.h"
#include "foundation/core/Prompt.h"
#include "hostlink/wire/HostCommand.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"
#include "testsupport/MemorySecretStore.h"
#include "testsupport/RefusingPort.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app_test {

class CQuietPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText& text) override
    {
        messages.push_back(InCodePage(text, CodePage::Gbk));
        return true;
    }
    void ShowMessage(const CodedText& text) override { messages.push_back(InCodePage(text, CodePage::Gbk)); }
    std::vector<std::string> messages;
};

// The main window as the application object wires it, over a settings object
// and a start manager of the test's own.
struct WiredWindow
{
    // `programFolder`: the program folder (TICKPUMP_HOME) while the window
    // lives; empty: the node store's own temporary folder. Without
    // `createTabs` the window is as it starts, before the host's information
    // makes its pages.
    explicit WiredWindow(std::int32_t product, const std::string& programFolder = {}, bool createTabs = true)
    {
        if (!programFolder.empty())
            home.emplace("TICKPUMP_HOME", programFolder);
        settings.SetSecretStore(&secrets);
        settings.Session().store = &folder.store;
        settings.SetHostInfo(product, "WrenTrader");
        startManager.SetTickPeriod(3600 * 1000); // no tick of its own during a test
        CInterfaceDlg::Peers windowPeers;
        windowPeers.settings = &settings;
        windowPeers.store = &folder.store;
        windowPeers.desktop = &desktop;
        windowPeers.programFolder = folder.Path();
        messageWindow = std::make_unique<CInterfaceDlg>(windowPeers);

        ProgramWiringSetup setup;
        setup.pages.prompt = &prompt;
        wiring = std::make_unique<CProgramWiring>(settings, startManager, setup);
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.messageWindow = messageWindow.get();
        peers.screen = [] { return ScreenAreas{QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)}; };
        peers.programFolder = programFolder.empty() ? folder.Path() : programFolder;
        wiring->BeforeWindow(peers);
        dlg = std::make_unique<CTICKPUMPDlg>(peers);
        wiring->AfterWindow(*dlg);
        dlg->OnInitDialog();
        if (createTabs)
            dlg->CreateTabs();
    }
    ~WiredWindow()
    {
        settings.StopAll();
        if (wiring)
            wiring->AtExit();
    }

    template <class Page> Page* PageOf(PageKind kind) const { return dynamic_cast<Page*>(dlg->Page(kind)); }

    CProgramFolder folder;
    std::optional<CScopedVariable> home;
    CMemorySecretStore secrets;
    CSettingsManager settings{"CHS"};
    CStartManager startManager{settings};
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
    CQuietPrompt prompt;
    std::unique_ptr<CInterfaceDlg> messageWindow;
    CTICKPUMPDlg::Peers peers;
    std::unique_ptr<CProgramWiring> wiring;
    std::unique_ptr<CTICKPUMPDlg> dlg;
};

// A "service.xml" cut short in its third line, as an interrupted write leaves it.
inline constexpr char kBrokenServiceList[] =
    "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Wren V=\"3\">\r\n"
    "\t<T ID=\"1\" N=\"a\"><S1 ID=\"513\" L=\"S";

// The host's information (command 101) for `product`, as the host sends it first.
inline HostInfoRecord HostInfoOf(std::int32_t product)
{
    HostInfoRecord host;
    host.productId = product;
    host.productName = "WrenTrader";
    return host;
}

} // namespace app_test
