/*
 * Offers ten check boxes for further file formats in an audio and a video frame, with buttons that
 * tick or clear them all. Two tables describe the boxes, and the constructor walks them to create
 * each box, store it in its public member and in m_boxes, and extend the tab order. No result is
 * returned: the opener reads the boxes once showModal() comes back. Closing only hides the dialog,
 * so the ticks last until the next showing.
 */
#include "formats/form3formats.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QPushButton>

#include "platform/widgets/controls.h"
#include "platform/widgets/dialog_setup.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/widget_setup.h"

namespace {
// One row of the tables below. The position and size are in twips, measured inside the frame that
// holds the box.
struct FormatBox
{
    // Tells which public field receives the box, so that one loop can fill all ten fields.
    QCheckBox *Form3Formats::*member;
    const char *name;
    const char *caption;
    int top;
    int width;
};

// Each frame holds five boxes, one under the other.
constexpr FormatBox AudioBoxes[] = {
    {&Form3Formats::CheckAiff, "CheckAiff", "AIFF", 240, 735},
    {&Form3Formats::CheckAif, "CheckAif", "AIF", 480, 735},
    {&Form3Formats::CheckAu, "CheckAu", "AU", 720, 735},
    {&Form3Formats::CheckOgg, "CheckOgg", "OGG", 960, 735},
    {&Form3Formats::CheckMid, "CheckMid", "MID", 1200, 735},
};
// Tops go from 240 to 1200 in steps of 240. The last box, 255 high, ends at 1455, within the
// frame's height of 1575.
constexpr FormatBox VideoBoxes[] = {
    {&Form3Formats::CheckAvi, "CheckAvi", "AVI", 240, 735},
    {&Form3Formats::CheckMpg, "CheckMpg", "MPG", 480, 735},
    {&Form3Formats::CheckMpeg, "CheckMpeg", "MPEG", 720, 975},
    {&Form3Formats::CheckWmv, "CheckWmv", "WMV", 960, 735},
    {&Form3Formats::CheckDivx, "CheckDivx", "DIVX", 1200, 975},
};
}

Form3Formats::Form3Formats()
{
    setObjectName(QStringLiteral("Form3Formats"));
    DialogSetup::prepare(*this, QStringLiteral("Formats à afficher"), twips(4725), twips(2325),
                         QStringLiteral(":/icon.svg"));
    DialogSetup::useWindowFont(*this);

    const QFont verdana = WidgetSetup::font(QStringLiteral("Verdana"), 8.25);
    Label1 = WidgetSetup::label(this, QStringLiteral("Vous pouvez sélectionner ici d'autres formats à afficher :"),
                                twipsRect(120, 120, 4455, 495), verdana);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->caption());
    Label1->setWordWrap(true);

    const auto button = [&](const char *name, const QString &caption, const QRect &geometry) {
        QPushButton *b = DialogSetup::button(this, caption, geometry);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(verdana);
        b->setAccessibleName(caption);
        return b;
    };
    Command1 = button("Command1", QStringLiteral("VALIDER"), twipsRect(2880, 1680, 1695, 495));
    Command2 = button("Command2", QStringLiteral("Tous"), twipsRect(2880, 720, 1695, 375));
    Command3 = button("Command3", QStringLiteral("Aucun"), twipsRect(2880, 1200, 1695, 375));

    // The buttons come first for the keyboard and frame() appends its boxes, so the order of the
    // two frame() calls below decides the rest.
    QList<QWidget *> tabChain{Command1, Command2, Command3};
    // Runs on across both frames: audio fills places 0 to 4 of m_boxes, video 5 to 9. The two
    // tables together must keep to the ten places of that array.
    std::size_t next = 0;
    const auto frame = [&](const char *name, const QString &caption, const QRect &geometry, const auto &boxes) {
        QGroupBox *f = WidgetSetup::frame(this, caption, geometry, font());
        f->setObjectName(QString::fromLatin1(name));
        f->setAccessibleName(caption);
        for (const FormatBox &entry : boxes) {
            const QString boxCaption = QString::fromLatin1(entry.caption);
            QCheckBox *box = WidgetSetup::checkBox(f, boxCaption, twipsRect(120, entry.top, entry.width, 255),
                                                   verdana, false, QString());
            box->setObjectName(QString::fromLatin1(entry.name));
            box->setAccessibleName(boxCaption);
            // For the first audio row this sets CheckAiff.
            this->*entry.member = box;
            m_boxes[next++] = box;
            tabChain.append(box);
        }
        return f;
    };
    Frame1 = frame("Frame1", QStringLiteral("Audio"), twipsRect(120, 600, 1215, 1575), AudioBoxes);
    Frame2 = frame("Frame2", QStringLiteral("Vidéo"), twipsRect(1440, 600, 1215, 1575), VideoBoxes);

    for (qsizetype i = 1; i < tabChain.size(); ++i) {
        QWidget::setTabOrder(tabChain[i - 1], tabChain[i]);
    }

    connect(Command1, &QPushButton::clicked, this, &Form3Formats::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form3Formats::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form3Formats::Command3_Click);
}

Form3Formats::~Form3Formats() = default;

void Form3Formats::showModal()
{
    DialogSetup::centre(*this);
    Command1->setFocus();
    exec();
}

// QDialog calls this on Escape, and the empty body leaves the dialog open. The close box is
// answered in closeEvent().
void Form3Formats::reject()
{
}

void Form3Formats::closeEvent(QCloseEvent *event)
{
    // The close box ends the showing like "VALIDER"; the boxes stay as ticked.
    event->accept();
    hide();
}

void Form3Formats::Command1_Click()
{
    hide();
}

void Form3Formats::Command2_Click()
{
    setAllBoxes(true);
}

void Form3Formats::Command3_Click()
{
    setAllBoxes(false);
}

void Form3Formats::setAllBoxes(bool checked)
{
    // Ticking from code has no effect on the main window yet. It rebuilds its filter after
    // showModal() has returned.
    for (QCheckBox *box : m_boxes) {
        box->setChecked(checked);
    }
}
