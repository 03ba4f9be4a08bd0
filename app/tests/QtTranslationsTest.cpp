// Qt's own texts follow the language of the driver's texts: a box's buttons
// read "确定" with the simplified table and "確定" with the traditional one.
#include "app/QtTranslations.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

// Mended: every box's buttons were Qt's English "OK", "Yes", "No".
TEST(QtTranslations, ABoxsButtonsReadInTheChosenLanguage)
{
    struct Case
    {
        const char* language;
        QString ok;
        QString yes;
        QString no;
    };
    const Case cases[] = {
        {"CHS", QString::fromUtf8("确定"), QString::fromUtf8("是"), QString::fromUtf8("否")},
        {"CHT", QString::fromUtf8("確定"), QString::fromUtf8("是"), QString::fromUtf8("否")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const std::unique_ptr<QTranslator> translator = InstallQtTranslations(c.language);
        ASSERT_NE(translator, nullptr) << "scripts/deps installs Qt's translations";
        QMessageBox box(QMessageBox::Question, "t", "q",
                        QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(box.button(QMessageBox::Ok)->text().contains(c.ok))
            << box.button(QMessageBox::Ok)->text().toStdString();
        EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains(c.yes));
        EXPECT_TRUE(box.button(QMessageBox::No)->text().contains(c.no));
    }
    // Gone with its translator: Qt's English again.
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Ok);
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
}

TEST(QtTranslations, NamesQtsFileForEachTable)
{
    EXPECT_EQ(QtTranslationName("CHS"), "qtbase_zh_CN");
    EXPECT_EQ(QtTranslationName("CHT"), "qtbase_zh_TW");
    EXPECT_EQ(QtTranslationName("ENG"), "");
    EXPECT_EQ(InstallQtTranslations("ENG"), nullptr);
}
