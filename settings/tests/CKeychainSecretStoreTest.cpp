#include "settings/CKeychainSecretStore.h"

#include "testsupport/ScopedVariable.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <cstdlib>
#include <gtest/gtest.h>

// Without a session bus there is no secret store: every operation says so at
// once instead of hanging the user-interface thread.
TEST(CKeychainSecretStore, WithoutSessionBusReportsUnavailableWithinItsBound)
{
    CScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tickpump-test-bus");
    CKeychainSecretStore store("TICKPUMP-test", 1500);
    QElapsedTimer clock;
    clock.start();
    std::string secret = "untouched";
    auto read = store.Read("user/nobody", secret);
    auto write = store.Write("user/nobody", "x");
    EXPECT_EQ(read, SecretResult::Unavailable);
    EXPECT_EQ(write, SecretResult::Unavailable);
    EXPECT_EQ(secret, "untouched");
    EXPECT_LT(clock.elapsed(), 4000);
}
