// A storage failure of the node store travels as a notice through the
// host-command window to the handlers, which ask the settings object to reset
// the store: a failed write keeps data.st with what it holds, a corrupted file
// is replaced, and in both cases the services start again on their servers.
#include "StartManagerTestSupport.h"
#include "foundation/core/Prompt.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/StorageErrorNotice.h"
#include "hostlink/driver/CWrenCommData.h"
#include "session/CServer.h"
#include "settings/CWrenStockDriver.h"
#include "settings/SettingsFile.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

const std::string kNoticeList = "<Wren V=\"1\" NT=\"1\">"
                                "<T ID=\"1\" N=\"a\"><S1 ID=\"515\" L=\"SH\"/><S2 ID=\"5\"/></T>"
                                "<S ID=\"5\" N=\"five\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/></Wren>";

const NodePath kKeptPath{4, 515, 7};
constexpr std::uint32_t kKeptFlags = NodeFlagPersistent;

// Fails every storage step of the chosen kind, or reports the file corrupted.
class CStoreFaults final : public IStorageFaults
{
public:
    CStoreFaults() { CStorage::SetFaults(this); }
    ~CStoreFaults() override { CStorage::SetFaults(nullptr); }
    int FailOperation(StorageOp op, std::string_view) override
    {
        return failWrites && (op == StorageOp::WriteFile || op == StorageOp::Commit) ? STORAGE_FULL : 0;
    }
    // The next `corruptReports` checks find the file corrupted.
    bool ReportCorrupted() override { return corruptReports.fetch_sub(1) > 0; }

    std::atomic<bool> failWrites{false};
    std::atomic<int> corruptReports{0};
};

class CQuietPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText&) override { return true; }
    void ShowMessage(const CodedText& text) override { boxes.push_back(InCodePage(text, CodePage::Gbk)); }
    std::vector<std::string> boxes;
};

class StorageNoticeChain : public testing::Test
{
protected:
    StorageNoticeChain()
    {
        h.settings.SetStartManager(nullptr);
        HostControlPeers peers;
        peers.store = &control;
        h.settings.SetHostControlPeers(peers);
        SetPrompt(&prompt);
        h.settings.FindServer(5)->m_setServiceTypes = {1};
        h.Type(1).m_bStarted = 1;
        h.Service(515).Start();
        WrenStockDriverPeers driverPeers;
        driverPeers.sendToHost = [](const std::string&) { return 1; };
        driverPeers.quit = [] {};
        driver = std::make_unique<CWrenStockDriver>(h.settings, driverPeers);
        window.SetCommandSink(driver.get());
        window.Initialize(CWrenCommData::kHostCheckPeriodMs);
        EXPECT_EQ(store.Initialize([this](const std::string& notice) { window.PostStorageNotice(notice); }),
                  1);
        store.SetDataByPath(kKeptPath, 1, 1, kKeptFlags, 0, "kept", 0);
    }
    ~StorageNoticeChain() override
    {
        window.Uninitialize();
        store.Release();
        SetPrompt(nullptr);
    }

    // What a new store of the file holds at the kept path.
    std::string KeptData()
    {
        NodeInfo reader{-1, 0, 0, 0, 0};
        std::string data;
        store.getDataByPath(kKeptPath, reader, data, -1, 0);
        return data;
    }
    bool Restarted() { return h.Type(1).m_bStarted == 1 && h.Service(515).m_restore == 1; }

    CStartHarness h{kNoticeList};
    CDataManager store;
    CNodeStoreControl control{store};
    CWrenCommData window;
    CQuietPrompt prompt;
    std::unique_ptr<CWrenStockDriver> driver;
};

} // namespace

TEST_F(StorageNoticeChain, AFailedWriteKeepsTheStoreAndRestartsTheServices)
{
    ASSERT_EQ(KeptData(), "kept");
    {
        CStoreFaults faults;
        faults.failWrites = true;
        store.SetDataByPath(NodePath{4, 515, 8}, 1, 1, kKeptFlags, 0, "lost", 0);
        faults.failWrites = false;
        ASSERT_TRUE(WaitFor([&] { return Restarted(); })) << "the notice reached the reset";
    }
    EXPECT_TRUE(SettingsFileExists(CSettingsManager::DataFilePath()));
    EXPECT_EQ(KeptData(), "kept") << "an intact store is kept whole";
    EXPECT_TRUE(prompt.boxes.empty());
}

TEST_F(StorageNoticeChain, ACorruptedStoreIsReplacedAndTheServicesRestart)
{
    {
        CStoreFaults faults;
        faults.failWrites = true;
        store.SetDataByPath(NodePath{4, 515, 8}, 1, 1, kKeptFlags, 0, "lost", 0);
        faults.failWrites = false;
        faults.corruptReports = 1;
        ASSERT_TRUE(WaitFor([&] { return Restarted(); })) << "the notice reached the reset";
    }
    EXPECT_TRUE(SettingsFileExists(CSettingsManager::DataFilePath())) << "a new store";
    EXPECT_EQ(KeptData(), "") << "the damaged file's data are gone";
}
