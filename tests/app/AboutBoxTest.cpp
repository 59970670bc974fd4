// The about box: labels from the version block, with and without keys, and an unreadable block.

#include "app/AboutBox.h"
#include "AppTestSupport.h"
#include "app/VersionData.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

std::string Key(const std::string& Name, const char* Translation = "080904E4") {
    return std::string("\\StringFileInfo\\") + Translation + "\\" + Name;
}

TVersionBlockSource Source(std::vector<std::pair<std::string, std::string>> Values) {
    return [Values] { return std::optional<std::vector<char>>(MakeVersionBlock(Values)); };
}

QStringList Labels(const TAboutBox& Box) {
    return {Box.lblCompanyName->text(), Box.lblProductName->text(), Box.lblPartNumber->text(),
            Box.lblFileVersion->text(), Box.lblLegalCopyright->text()};
}

} // namespace

class TAboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void Design() {
        TTestDialogs Dialogs;
        TAboutBox Box(nullptr, Source({}));
        QCOMPARE(Box.windowTitle(), QString("About..."));
        QCOMPARE(Box.size(), QSize(217, 129));
        QCOMPARE(Box.minimumSize(), Box.maximumSize());
        QCOMPARE(Box.CompanyIcon->geometry(), QRect(8, 8, 32, 32));
        QCOMPARE(Box.imgApplicationIcon->geometry(), QRect(8, 40, 32, 32));
        QCOMPARE(Box.lblCompanyName->geometry(), QRect(48, 8, 161, 13));
        QCOMPARE(Box.lblLegalCopyright->geometry(), QRect(48, 72, 161, 13));
        QCOMPARE(Box.BitBtn1->geometry(), QRect(70, 96, 76, 24));
        QCOMPARE(Box.BitBtn1->text(), QString("OK"));
    }

    void LabelsFromTheProgramsBlock() {
        TTestDialogs Dialogs;
        TAboutBox Box;
        QVERIFY(Dialogs.Shown.empty());
        Box.show();
        QCOMPARE(Labels(Box), QStringList({QString("Company Name : ") + PX80_VERSION_COMPANY_NAME,
                                           QString("PX80 Flash Programmer"),
                                           QString("Software No. ") + PX80_VERSION_PART_NUMBER,
                                           QString("Version ") + PX80_VERSION_FILE_VERSION,
                                           QString("Copyright ") + PX80_VERSION_LEGAL_COPYRIGHT}));
        QTimer::singleShot(0, &Box, [&] { Box.BitBtn1->click(); });
        QCOMPARE(Box.exec(), int(QDialog::Accepted));
    }

    void MissingKeysShowOnlyPrefixes() {
        TTestDialogs Dialogs;
        int Reads = 0;
        std::vector<std::pair<std::string, std::string>> Values = {
            {Key("CompanyName"), "Acme"},
            {Key("ProductName"), "Prod"},
            {Key("FileVersion"), "1.2.3.4"},
            // Another translation is not looked at.
            {Key("LegalCopyright", "040904B0"), "(c) elsewhere"},
        };
        TAboutBox Box(nullptr, [&] {
            ++Reads;
            return std::optional<std::vector<char>>(MakeVersionBlock(Values));
        });
        Box.show();
        QCOMPARE(Labels(Box), QStringList({"Company Name : Acme", "Prod", "Software No. ",
                                           "Version 1.2.3.4", "Copyright "}));
        Box.hide();
        Box.show(); // shown again: the labels are read again from the same buffer
        QCOMPARE(Labels(Box)[3], QString("Version 1.2.3.4"));
        QCOMPARE(Reads, 1);
        QVERIFY(Dialogs.Shown.empty());
    }

    // The labels keep the design's fixed size; a text wider than that is set smaller rather
    // than cut, down to a size still readable, and then carries its whole text as tool tip.
    void LabelsKeepTheirSizeAndShowTheWholeText() {
        TTestDialogs Dialogs;
        const std::string Long = "(C) 2026 A Company Name Far Too Long For Any Line Of This Box";
        TAboutBox Box(nullptr, Source({{Key("CompanyName"), "Acme Panels Ltd"},
                                       {Key("ProductName"), "Prod"},
                                       {Key("LegalCopyright"), Long}}));
        Box.show();
        const QList<QLabel*> All = {Box.lblCompanyName, Box.lblProductName, Box.lblPartNumber,
                                    Box.lblFileVersion, Box.lblLegalCopyright};
        for (int Index = 0; Index < All.size(); ++Index) {
            QLabel* Label = All[Index];
            QCOMPARE(Label->geometry(), QRect(48, 8 + 16 * Index, 161, 13));
            const int Width = QFontMetrics(Label->font()).horizontalAdvance(Label->text());
            if (Label == Box.lblLegalCopyright) {
                QCOMPARE(Label->font().pointSizeF(), 6.0);
                QCOMPARE(Label->toolTip(), QString::fromStdString("Copyright " + Long));
            } else {
                QVERIFY2(Width <= 161, qPrintable(Label->text()));
                QVERIFY(Label->toolTip().isEmpty());
            }
        }
        // A text that fits keeps the box's own font; one that does not is set smaller.
        QCOMPARE(Box.lblProductName->font().pointSizeF(), Box.font().pointSizeF());
        QVERIFY(Box.lblCompanyName->font().pointSizeF() < Box.font().pointSizeF());
    }

    void UnreadableBlock() {
        TTestDialogs Dialogs;
        TAboutBox Box(nullptr, [] { return std::optional<std::vector<char>>(); });
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Kind, std::string("exception"));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Unable to read version information."));
        QCOMPARE(Dialogs.Shown[0].Caption, std::string("PX80 Flash Programmer"));
        Box.show();
        QCOMPARE(Labels(Box),
                 QStringList({"Company Name : ", "", "Software No. ", "Version ", "Copyright "}));
    }

    void EmptyBlockIsUnreadable() {
        TTestDialogs Dialogs;
        TAboutBox Box(nullptr,
                      [] { return std::optional<std::vector<char>>(std::vector<char>()); });
        QCOMPARE(Dialogs.Shown.size(), std::size_t(1));
        QCOMPARE(Dialogs.Shown[0].Text, std::string("Unable to read version information."));
    }
};

QTEST_MAIN(TAboutBoxTest)
#include "AboutBoxTest.moc"
