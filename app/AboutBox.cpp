/*
 * Shows an about box of fixed size whose text comes from a version block. The constructor lays out
 * two icon labels, five text labels and an OK button. It then has FormCreate copy the block from
 * the source into FVersionBuffer. If that throws, the error is reported and construction goes on
 * with the buffer still empty. Each showEvent runs FormShow, which looks up one key per label
 * through GetVersionInfo and shrinks any text that overflows its label. The destructor empties the
 * buffer through FormDestroy.
 */
#include "app/AboutBox.h"

#include "app/Dialogs.h"
#include "app/Style.h"
#include "core/Exception.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>

namespace {

// Paints a 32 x 32 pixmap: a rounded square filled with Back and outlined in Fore, with Text
// centred in 12-pixel bold. The transparent fill keeps the corners outside the rounded square
// see-through.
QPixmap DrawIcon(const QColor& Back, const QColor& Fore, const char* Text) {
    QPixmap Pixmap(32, 32);
    Pixmap.fill(Qt::transparent);
    QPainter Painter(&Pixmap);
    Painter.setRenderHint(QPainter::Antialiasing);
    Painter.setBrush(Back);
    Painter.setPen(QPen(Fore, 1));
    // The 1.5 offset puts the 1-pixel pen on pixel centres, so the outline runs from 1 to 31 and
    // stays inside the 32-pixel edge.
    Painter.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);
    QFont Font = Painter.font();
    Font.setBold(true);
    Font.setPixelSize(12);
    Painter.setFont(Font);
    Painter.setPen(Fore);
    Painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, Text);
    return Pixmap;
}

// The labels keep their fixed width; a text wider than that is set in a smaller size rather
// than cut, down to a size still readable, and the whole text is also in the tool tip.
void FitLabel(QLabel* Label) {
    // The start is the parent's font, not the label's own, so a label shrunk on an earlier show is
    // measured again from the full size. Example: a text 200 px wide at 8 pt in a 161 px label
    // drops 0.5 pt per pass until it fits or the size is no longer above 6. A font sized in pixels
    // reports -1 and is left as it is.
    QFont Font = Label->parentWidget()->font();
    const QString Text = Label->text();
    while (QFontMetrics(Font).horizontalAdvance(Text) > Label->width() && Font.pointSizeF() > 6.0)
        Font.setPointSizeF(Font.pointSizeF() - 0.5);
    Label->setFont(Font);
    // The tip is set only when the text still overflows at the final size; otherwise it is
    // cleared, so no tip lingers from an earlier, longer text.
    Label->setToolTip(QFontMetrics(Font).horizontalAdvance(Text) > Label->width() ? Text
                                                                                  : QString());
}

} // namespace

// Both icons are drawn at run time by DrawIcon, so no image file is needed.
QIcon CompanyLogo() {
    return QIcon(DrawIcon(QColor(0, 60, 130), Qt::white, "PX"));
}

QIcon ApplicationIcon() {
    return QIcon(DrawIcon(QColor(240, 200, 40), Qt::black, "80"));
}

TAboutBox::TAboutBox(QWidget* Parent, TVersionBlockSource Source)
    : QDialog(Parent), FSource(std::move(Source)) {
    setObjectName("AboutBox");
    setWindowTitle("About...");
    setFont(DesignFont());
    // With CustomizeWindowHint only the listed decorations appear: title, system menu and close
    // button, without minimise or maximise buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(217, 129);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    CompanyIcon = new QLabel(this);
    CompanyIcon->setObjectName("CompanyIcon");
    CompanyIcon->setGeometry(8, 8, 32, 32);
    CompanyIcon->setPixmap(CompanyLogo().pixmap(32, 32));

    imgApplicationIcon = new QLabel(this);
    imgApplicationIcon->setObjectName("imgApplicationIcon");
    imgApplicationIcon->setGeometry(8, 40, 32, 32);
    imgApplicationIcon->setAlignment(Qt::AlignCenter);

    // All five text labels share the 161-pixel width that FitLabel measures against, stacked 16
    // pixels apart from Top.
    auto MakeLabel = [this](const char* Name, int Top) {
        auto* Label = new QLabel(this);
        Label->setObjectName(Name);
        Label->setGeometry(48, Top, 161, 13);
        Label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        return Label;
    };
    lblCompanyName = MakeLabel("lblCompanyName", 8);
    lblProductName = MakeLabel("lblProductName", 24);
    lblPartNumber = MakeLabel("lblPartNumber", 40);
    lblFileVersion = MakeLabel("lblFileVersion", 56);
    lblLegalCopyright = MakeLabel("lblLegalCopyright", 72);

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(70, 96, 76, 24);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { accept(); });

    // After a failure FVersionBuffer stays empty, so the labels show only their fixed prefixes,
    // such as "Version ".
    try {
        FormCreate(this);
    } catch (const std::exception& E) {
        // As for any window: the error is reported and the box exists all the same.
        Dialogs().ShowException(parentWidget(), E.what());
    }
}

TAboutBox::~TAboutBox() {
    FormDestroy(this);
}

// A missing source, a source that yields nothing and an empty block all raise the same exception.
// FVersionBuffer is replaced only on success.
void TAboutBox::FormCreate(QObject*) {
    std::optional<std::vector<char>> Block = FSource ? FSource() : std::nullopt;
    if (!Block || Block->empty())
        throw Exception("Unable to read version information");
    FVersionBuffer = std::move(*Block);
}

void TAboutBox::FormDestroy(QObject*) {
    FVersionBuffer.clear();
}

std::string TAboutBox::GetVersionInfo(const std::string& Key) const {
    std::string Value;
    // Example: Key "FileVersion" gives "\StringFileInfo\" + VersionTranslation + "\FileVersion".
    std::string SubBlock = std::string("\\StringFileInfo\\") + VersionTranslation + "\\" + Key;
    // A failed query returns the empty string, never whatever VerQueryValue may have left in
    // Value.
    if (!VerQueryValue(FVersionBuffer, SubBlock, Value))
        return std::string();
    return Value;
}

void TAboutBox::FormShow(QObject*) {
    // The window icon is read at each show, not at construction.
    imgApplicationIcon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    auto Text = [](const std::string& S) { return QString::fromStdString(S); };
    lblCompanyName->setText(Text("Company Name : " + GetVersionInfo("CompanyName")));
    lblProductName->setText(Text(GetVersionInfo("ProductName")));
    lblPartNumber->setText(Text("Software No. " + GetVersionInfo("PartNumber")));
    lblFileVersion->setText(Text("Version " + GetVersionInfo("FileVersion")));
    lblLegalCopyright->setText(Text("Copyright " + GetVersionInfo("LegalCopyright")));
    // Fitting must come after the texts are set, because FitLabel measures the label's current
    // text.
    for (QLabel* Label :
         {lblCompanyName, lblProductName, lblPartNumber, lblFileVersion, lblLegalCopyright})
        FitLabel(Label);
}

// FormShow runs before the base handler, so the labels have their text and size before the dialog
// is first painted. Every show reloads them.
void TAboutBox::showEvent(QShowEvent* Event) {
    FormShow(this);
    QDialog::showEvent(Event);
}
