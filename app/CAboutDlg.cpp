/*
 * Builds the modal about box once, in its constructor, from the settings' language table and
 * values fixed at compile time. Template texts go through FillPlaceholders, which puts in the host
 * name and versions, and then ToUiText, which converts them for display; LabelText adds the
 * line-break change the labels need. Callers reach the finished controls through Control and
 * OkButton. Nothing is refreshed afterwards, so a change of language shows only in a newly built
 * box.
 */
#include "app/CAboutDlg.h"

#include "app/UiText.h"
#include "app/controls/CPlainLabel.h"
#include "foundation/core/CVersionInfo.h"
#include "foundation/core/Reason.h"
#include "foundation/core/StringUtil.h"
#include "platform/ProgramFolder.h"
#include "settings/CSettingsManager.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The language table's line breaks are "\r\n"; a label breaks at "\n".
QString LabelText(const CSettingsManager& settings, const std::string& text)
{
    return ToUiText(settings, text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QLabel* AddLabel(QVBoxLayout* layout, const QString& text, int id)
{
    auto* label = new CPlainLabel(text);
    label->setObjectName(QString::number(id));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return label;
}

} // namespace

CAboutDlg::CAboutDlg(CSettingsManager& settings, QWidget* parent) : QDialog(parent)
{
    setModal(true);
    const CodedText host = GbkText(settings.GetHostName());
    const CodePage page = settings.LngPage();
    setWindowTitle(ToUiText(
        settings, FillPlaceholders(settings.FindLngText("AboutDlg", "About %s driver"), page, {host})));

    // Created without a parent: adding it to the dialog's layout further down hands it, and the
    // labels inside it, to the dialog for deletion.
    auto* frame = new QFrame;
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken); // the template's static edge
    auto* texts = new QVBoxLayout(frame);
    m_product = AddLabel(
        texts,
        LabelText(settings, FillPlaceholders(settings.FindLngText("AboutDlg", "ProductInfo"), page, {host})),
        1120);
    m_path = AddLabel(texts, QFile::decodeName(platform::ExecutablePath().c_str()), 1121);
    m_path->setWordWrap(true);
    const std::string version = CVersionInfo().GetProductVersionText();
    const std::string protocol = FormatString("%x", kProtocolVersion);
    const std::string build = FormatString("%d", kBuildNumber);
    m_version =
        AddLabel(texts,
                 LabelText(settings, FillPlaceholders(settings.FindLngText("AboutDlg", "VersionInfo"), page,
                                                      {GbkText(version), GbkText(protocol), GbkText(build)})),
                 1119);
    // Both macros are filled in when this source file is compiled, so the time shown changes only
    // when this file is rebuilt.
    m_built = AddLabel(
        texts, QString::fromStdString(FormatString("compile time: %s %s", __DATE__, __TIME__)).toUpper(),
        1122);

    m_ok = new QPushButton(ToUiText(settings, settings.FindLngText("W_About", "OK")));
    m_ok->setObjectName(QStringLiteral("1013"));
    // Makes Enter press the button, whose click accepts and closes the dialog.
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);
    layout->addLayout(buttons);
}

// Knows the four labels; any other number, 1013 included, gives null, so the button has to be
// fetched through OkButton.
QLabel* CAboutDlg::Control(int id) const
{
    switch (id) {
    case 1120:
        return m_product;
    case 1121:
        return m_path;
    case 1119:
        return m_version;
    case 1122:
        return m_built;
    default:
        return nullptr;
    }
}
