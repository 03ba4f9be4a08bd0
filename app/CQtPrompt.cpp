#include "app/CQtPrompt.h"

#include "app/UiText.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

bool HasDesktop()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

} // namespace

CQtPrompt::CQtPrompt(CSettingsManager& settings, std::function<QString()> caption)
    : m_settings(settings), m_caption(std::move(caption))
{}

bool CQtPrompt::AskYesNo(const std::string& text)
{
    if (!HasDesktop()) {
        LOG_LINE("%s (no desktop to ask: yes)", LogHead(text).c_str());
        return true;
    }
    return QMessageBox::question(nullptr, m_caption ? m_caption() : QString(), ToUiText(m_settings, text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void CQtPrompt::ShowMessage(const std::string& whole)
{
    // A box may show a server's message: its head, and the log one escaped line.
    const std::string text = CutServerText(m_settings, whole);
    LOG_LINE("%s", LogHead(text).c_str());
    auto* box = new QMessageBox(QMessageBox::NoIcon, m_caption ? m_caption() : QString(),
                                ToUiText(m_settings, text), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->open();
}
