// The log is GBK whatever language Qt speaks: with Qt's Chinese translation
// loaded, the error texts Qt gives a refused download and a page that does
// not load reach the log file in GBK, and the file reads whole with
// `iconv -f GBK`, as the README promises.
#include "app/CIe.h"
#include "app/QtTranslations.h"
#include "foundation/log/CLogThread1.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"
#include "foundation/net/CWinHttpAsyncDown.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/OtherUserRun.h"
#include "testsupport/RefusingPort.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTranslator>
#include <fstream>
#include <gtest/gtest.h>

namespace {

class CFinishedDown final : public CWinHttpAsyncDown
{
public:
    bool finished = false;

protected:
    void OnFinished(int /*code*/, int /*error*/) override { finished = true; }
};

// What Qt says of a GET refused at `url`, in the language it speaks now.
QString QtsRefusal(const std::string& url)
{
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(url))));
    EXPECT_TRUE(WaitFor([reply] { return reply->isFinished(); }));
    const QString said = reply->errorString();
    delete reply;
    return said;
}

bool HasNonAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

} // namespace

// Mended: Qt's error texts are Chinese once its translations load, and the
// download's and the page view's log lines wrote them as UTF-8 (toLocal8Bit,
// toUtf8) into the GBK log, where `iconv -f GBK` stopped at the first.
TEST(LogEncoding, QtsChineseErrorTextsReachTheLogInGbkAndItReadsWhole)
{
    const std::unique_ptr<QTranslator> translator = InstallQtTranslations("CHS");
    ASSERT_NE(translator, nullptr) << "scripts/deps installs Qt's translations";
    const RefusingPort refusing;
    const QString refusal = QtsRefusal(refusing.Url() + "/list");
    const std::string refusalGbk = LogText(refusal);
    ASSERT_TRUE(HasNonAscii(refusalGbk)) << "Qt's refusal in Chinese: " << refusal.toStdString();

    const logcheck::CLogLines lines; // the log switch on
    const std::string path = CLogThread1::Global().PathOf(LOG_TYPE_LOG);
    ASSERT_FALSE(path.empty());
    FlushLog(5000);
    const std::size_t from = ReadFileBytes(path).size();

    CFinishedDown down;
    ASSERT_EQ(down.Download((refusing.Url() + "/list").c_str()), 1);
    ASSERT_TRUE(WaitFor([&] { return down.finished; }));
    CIe view;
    ASSERT_TRUE(view.Navigate(refusing.Url() + "/page.html"));
    ASSERT_TRUE(WaitFor([&] { return view.ReadyState() == CIe::kComplete; }));
    FlushLog(5000);

    const std::string written = ReadFileBytes(path).substr(from);
    EXPECT_NE(written.find("request failed: " + refusalGbk), std::string::npos) << written;
    EXPECT_NE(written.find("could not be loaded: " + refusalGbk), std::string::npos) << written;
    const CTempFolder folder;
    const std::string copy = folder.Path() + "/log.inf";
    std::ofstream(copy, std::ios::binary) << written;
    EXPECT_TRUE(
        shared_folder_test::RunTool("/usr/bin/iconv", {"-f", "GBK", "-t", "UTF-8", "-o", "/dev/null", copy}))
        << "iconv -f GBK stopped in:\n"
        << written;
}
