// The host's texts that the driver logs before it has its own handlers (the
// default command sink): each reaches the log on one escaped, bounded line,
// whatever the host wrote into it.
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/wire/HostCommand.h"
#include "testsupport/LogLineCheck.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <string>

TEST(CDefaultHostCommandSink, EveryTextOfTheHostReachesTheLogOnOneEscapedLine)
{
    // A command's texts are as long as the link's messages let them be.
    const auto Hostile = [](const std::string& marker) { return logcheck::Hostile(marker, 4000); };
    const struct
    {
        const char* marker;
        std::string command;
    } cases[] = {
        {"h1:", BuildHostInfoCommand(66, "", "", Hostile("h1:"), "name")},
        {"h2:", BuildHostInfoCommand(66, "", "", "70416", Hostile("h2:"))},
        {"h3:", BuildUserPassCommand(kCmdUserPass2, Hostile("h3:"), "pw")},
        {"h4:", BuildTradeDataCommand(93000, Hostile("h4:"))},
        {"h5:", BuildInfoMineCommand(Hostile("h5:"), 1, 2)},
        {"h6:", BuildTextCommand(kCmdResetMarket, Hostile("h6:"))},
        {"h7:", BuildTextCommand(kCmdPriorMarket, Hostile("h7:"))},
        {"h8:", BuildAppSubNameKeyCommand(Hostile("h8:"), 0)},
    };
    CWrenCommData window; // no handlers installed: the default sink logs each command
    ASSERT_EQ(window.Initialize(0), 1);
    const logcheck::CLogLines log;
    for (const auto& c : cases) {
        ASSERT_EQ(window.SendData(0, c.command.data(), static_cast<int>(c.command.size())), 1);
        QCoreApplication::processEvents();
        window.GetDataFromList();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        log.ExpectOneEscapedLine(c.marker);
    }
}
