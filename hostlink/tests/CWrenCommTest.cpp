#include "hostlink/CWrenComm.h"

#include <gtest/gtest.h>
#include <string>

// A message is never dropped without a log line that says why.
TEST(CWrenComm, AMessageDroppedWhileUnlinkedIsLogged)
{
    CWrenComm link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(link.Send("abc", 3, -1), 0);
    EXPECT_EQ(link.Send("defg", 4, 0), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("message of 3 bytes to slot -1 dropped: the process link is not up"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("message of 4 bytes"), std::string::npos)
        << "the rest are counted, not logged one by one";
}
