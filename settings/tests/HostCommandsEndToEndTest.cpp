// The host's commands over the real process link: hostsim (--attach) is the
// host, this process joins as the driver with the link, the host-command window
// and the handlers on a settings object, as the program wires them.
#include "SettingsTestSupport.h"
#include "foundation/core/StringUtil.h"
#include "foundation/store/CDataManager.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/link/HostLinkNames.h"
#include "platform/Registry.h"
#include "settings/CSettingsManager.h"
#include "settings/CWrenStockDriver.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHostSim.h"
#include "tools/hostsim/tests/HostCommandForms.h"

#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

using hostsim_test::AttachedHostSim;

namespace {

// Every command of the host's table and every data-request form, for markets
// that do not run, two truncated requests and an unknown type.
QStringList EveryCommand()
{
    return hostsim_test::SendEach(
        {hostsim_test::kTableCommands, {"105", "106"}, hostsim_test::kDataRequestForms});
}

// The driver's side as the program wires it: the link as slot 1, the command
// window with the handlers on a settings object of a temporary program folder.
class HostCommandsEndToEnd : public testing::Test
{
protected:
    HostCommandsEndToEnd()
    {
        settings.SetSecretStore(&secrets);
        settings.Session().host = &CWrenComm::GetInstance().Sender();
        WrenStockDriverPeers peers;
        peers.quit = [this] { ++quits; };
        driver = std::make_unique<CWrenStockDriver>(settings, peers);
        driver->SetLogObserver([this](const std::string& line) { lines.push_back(line); });
        CWrenCommData::GetInstance().SetCommandSink(driver.get());
        CWrenCommData::GetInstance().Initialize(CWrenCommData::kHostCheckPeriodMs);
    }
    ~HostCommandsEndToEnd() override
    {
        CWrenComm::GetInstance().Stop();
        CWrenCommData::GetInstance().Uninitialize();
        CWrenCommData::GetInstance().SetCommandSink(&CDefaultHostCommandSink::GetInstance());
        settings.StopAll();
    }
    bool Join(int hostPid)
    {
        const HostLinkNames names = LinkNamesOf(hostPid);
        CWrenComm::GetInstance().SetHostProcessId(hostPid);
        return CWrenComm::GetInstance().Start(1, names.sharedMem, names.optex) == 1;
    }
    int RegistryValues()
    {
        platform::Registry registry(folder.Path());
        int found = 0;
        for (const char* key : {"SOFTWARE\\Skylark R&D\\System", "SOFTWARE\\Tamberg\\System"}) {
            for (const char* name : {"Version", "appPath", "Build"})
                found += registry.ReadString(platform::RegistryHive::CurrentUser, key, name) ? 1 : 0;
            found += registry.ReadDword(platform::RegistryHive::CurrentUser, key, "ProductID") ? 1 : 0;
        }
        return found;
    }

    TempProgramFolder folder;
    // The server list is asked of a closed port of this machine.
    CScopedVariable webBase{"TICKPUMP_WEB_BASE", "http://127.0.0.1:1"};
    CMemorySecretStore secrets;
    CSettingsManager settings{"CHS"};
    std::unique_ptr<CWrenStockDriver> driver;
    std::vector<std::string> lines;
    int quits = 0;
};

} // namespace

TEST_F(HostCommandsEndToEnd, EveryCommandAndRequestFormReachesTheHandlersWhichStayUpUntilTheQuit)
{
    AttachedHostSim host(QStringList{"--product", "123", "--build", "70415"} + EveryCommand() +
                         QStringList{"--send", "3"});
    const int pid = host.WaitForHost();
    ASSERT_GT(pid, 0) << host.Output();
    ASSERT_TRUE(Join(pid));
    EXPECT_FALSE(host.WaitForLine("\"type\":\"reply\",\"code\":107,\"value\":0").empty()) << host.Output();
    EXPECT_FALSE(host.WaitForLine("\"type\":\"reply\",\"code\":108,\"value\":0").empty()) << host.Output();
    ASSERT_TRUE(WaitFor([&] { return quits == 1; })) << "the driver ends on the quit, the last command";
    EXPECT_EQ(RegistryValues(), 8);
    EXPECT_EQ(host.Output().find("bad command"), std::string::npos) << host.Output();
    // The truncated requests were refused; no request found a market (none runs).
    int refusals = 0;
    for (const auto& line : lines)
        refusals += line.rfind("refused: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(refusals, 2);
}

TEST_F(HostCommandsEndToEnd, TheHostsUserIsLoggedWithoutItsPassword)
{
    AttachedHostSim host({"--product", "10001", "--send", "104:alice-e2e/Pw-never-logged", "--send", "107"});
    const int pid = host.WaitForHost();
    ASSERT_GT(pid, 0) << host.Output();
    ASSERT_TRUE(Join(pid));
    ASSERT_FALSE(host.WaitForLine("\"type\":\"reply\",\"code\":107").empty()) << host.Output();
    EXPECT_EQ(settings.StoredUser(), "alice-e2e");
    std::string logs = host.Output();
    for (const auto& line : lines)
        logs += line;
    EXPECT_NE(logs.find("User:alice-e2e"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Pw-never-logged"), std::string::npos);
}

#endif
