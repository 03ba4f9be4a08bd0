// The host's commands over the real process link: hostsim (--attach) is the
// host, this process joins as the driver with the link, the host-command window
// and the handlers on a settings object, as the program wires them.
#include "SettingsTestSupport.h"
#include "foundation/core/StringUtil.h"
#include "foundation/store/CDataManager.h"
#include "hostlink/CDefaultHostCommandSink.h"
#include "hostlink/COptex.h"
#include "hostlink/CWrenComm.h"
#include "hostlink/CWrenCommData.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/Registry.h"
#include "platform/SharedSection.h"
#include "settings/CSettingsManager.h"
#include "settings/CWrenStockDriver.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

namespace {

// Every command of the host's table and every data-request form, for markets
// that do not run, two truncated requests and an unknown type.
QStringList EveryCommand()
{
    QStringList args;
    for (const char* command : {"107",
                                "108",
                                "2",
                                "203",
                                "4",
                                "7",
                                "11:SH",
                                "22:SZ",
                                "102:LIST",
                                "103:/mine,/news",
                                "109:key",
                                "201:SH600000,5",
                                "304:SH600000,1,2",
                                "105",
                                "106",
                                "202:1:5/7/-1/9,SH600000",
                                "202:3:SH600000,1",
                                "202:4:SH600000,1",
                                "202:10:SH600000,1",
                                "202:27:SH600000,1",
                                "202:28:SH600000,1",
                                "202:29:SH600000,1",
                                "202:30:SH600000,1",
                                "202:31:SH600000,1",
                                "202:33:3,11,SH600000",
                                "202:57:3/4,11/22,SH600000/SZ000001",
                                "202:34:SH600000,3,4,10",
                                "202:35:SZ000001,1",
                                "202:36:SZ000001,1",
                                "202:37:SZ000001,1",
                                "202:38:SZ000001,1",
                                "202:41:SH600000,1",
                                "202:42:SH600000,1",
                                "202:43:SH600000,1",
                                "202:44:SH600000,1",
                                "202:45:SH600000,1",
                                "202:51:SH600000,1",
                                "202:59:SH600000,1",
                                "202:60:SH600000,1",
                                "202:62:TW2330,1",
                                "202:64:SH600000,1700000000",
                                "202:12",
                                "202:13",
                                "202:14",
                                "202:15",
                                "202:21",
                                "202:22:42",
                                "202:23:SH600000,1,2,3,4",
                                "202:24:2,SZ000001,52/55,1/2",
                                "202:25:930,1500",
                                "202:26",
                                "202:32:2,3,foreign",
                                "202:40:SH600000/SZ000001",
                                "202:56:600000",
                                "202:61:77",
                                "202:63",
                                "202:65:SH600000",
                                "202:39",
                                "202:1002",
                                "202:1003",
                                "202:1004",
                                "202:1005",
                                "202:10:SH600000,1@7",
                                "202:1:5/7,SH600000/SZ000001@50",
                                "202:99999"})
        args << "--send" << command;
    return args;
}

// hostsim --attach --json as the host; this process is its driver.
class HostSimHost
{
public:
    explicit HostSimHost(const QStringList& args)
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json"} + args);
        m_process.start();
    }
    ~HostSimHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_pid > 0) {
            const HostLinkNames names = LinkNamesOf(m_pid);
            platform::SharedSection::Unlink(names.sharedMem);
            COptex::Unlink(names.optex);
            for (int slot = 0; slot < PeerTable::kSlots; ++slot)
                platform::NamedEvent::Unlink(names.SlotEvent(slot));
        }
    }
    // The host's pid once it is on its link; 0 when it never got there.
    int WaitForHost()
    {
        const std::string host = WaitForLine("\"event\":\"host\"");
        if (host.empty() || WaitForLine("\"event\":\"linked\"").empty())
            return 0;
        m_pid = std::stoi(host.substr(host.find("\"pid\":") + 6));
        return m_pid;
    }
    std::string WaitForLine(const std::string& needle, int ms = 8000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
            for (const auto& line : m_lines)
                if (line.find(needle) != std::string::npos)
                    return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return {};
            Pump(20); // the link and the command window work in this thread meanwhile
        }
    }
    std::string Output()
    {
        WaitForLine("\x01", 0);
        std::string all;
        for (const auto& line : m_lines)
            all += line + "\n";
        return all;
    }

private:
    QProcess m_process;
    std::vector<std::string> m_lines;
    int m_pid = 0;
};

// The driver's side as the program wires it: the link as slot 1, the command
// window with the handlers on a settings object of a temporary program folder.
class HostCommandsEndToEnd : public testing::Test
{
protected:
    HostCommandsEndToEnd()
    {
        // The server list is asked of a closed port of this machine.
        qputenv("TICKPUMP_WEB_BASE", "http://127.0.0.1:1");
        settings.SetSecretStore(&secrets);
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
        qunsetenv("TICKPUMP_WEB_BASE");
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
    CFakeSecretStore secrets;
    CSettingsManager settings{"CHS"};
    std::unique_ptr<CWrenStockDriver> driver;
    std::vector<std::string> lines;
    int quits = 0;
};

} // namespace

TEST_F(HostCommandsEndToEnd, EveryCommandAndRequestFormReachesTheHandlersWhichStayUpUntilTheQuit)
{
    HostSimHost host(QStringList{"--product", "123", "--build", "70415"} + EveryCommand() +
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
    HostSimHost host({"--product", "10001", "--send", "104:alice-e2e/Pw-never-logged", "--send", "107"});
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
