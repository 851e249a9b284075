/*
 * Builds and shows the modal about box: a description, the title and version, a disclaimer and an
 * OK button. The constructor lays out every control, then calls Form_Load() to fill in what
 * depends on the application's identity. showModal() attaches the box to its opener, centres it
 * and blocks until it is closed. OK, Escape and the title bar's close button all end in
 * cmdOK_Click().
 */
#include "about/frmabout.h"

#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextBrowser>

#include "platform/widgets/controls.h"
#include "platform/widgets/dialog_setup.h"
#include "platform/widgets/identity.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "platform/widgets/widget_setup.h"

namespace {
const QString Description = QStringLiteral(
    "Ce petit utilitaire n'a d'autre vocation que de permettre une écoute rapide de sons (wav, mp3, wma...) "
    "d'un dossier. Pour les musiciens à la recherche de tel ou tel sample sur un CD, il permet surtout de "
    "copier les samples voulus, d'une simple touche, vers le répertoire désiré : adieu, les manipulations "
    "fastidieuses via l'Explorateur Windows ;-) UTILISATION : Naviguez pour écouter les fichiers. Un clic "
    "permet l'écoute du fichier, un double-clic le copie dans le répertoire de destination spécifié. Au "
    "clavier, utilisez les flèches pour naviguer, touche Entrée pour copier, Backspace pour effacer.");

const QString Disclaimer = QStringLiteral(
    "Logiciel gratuit, à utiliser et à partager librement ; fourni tel quel, sans aucune garantie.\n"
    "Réalisé par l'équipe Quivane.");

constexpr quint32 Black = 0x00000000;
constexpr quint32 Grey = 0x00808080;
constexpr quint32 White = 0x00FFFFFF;

// One stroke of the etched separator, drawn from x1 to x2 (twips) at top y.
QFrame *stroke(QWidget *parent, const char *name, int x1, int y, int x2, int thickness, quint32 color)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::NoFrame);
    // The width comes from the two converted ends, not from a converted length, so that rounding
    // cannot move the right end; the 1 includes the last pixel. With ends at pixels 6 and 377 it
    // is 372. The thickness is already in pixels.
    line->setGeometry(twips(x1), twips(y), twips(x2) - twips(x1) + 1, thickness);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, VbColor::resolve(color, pal));
    line->setPalette(pal);
    // A frame without a shape draws nothing itself; the stroke is visible only because its
    // background is filled with the palette's colour.
    line->setAutoFillBackground(true);
    line->setFocusPolicy(Qt::NoFocus);
    return line;
}
}

// The controls are children of the dialog, so Qt deletes them with it and the destructor has
// nothing to do.
frmAbout::frmAbout()
{
    setObjectName(QStringLiteral("frmAbout"));
    // The title is left empty here because Form_Load() sets it.
    DialogSetup::prepare(*this, QString(), twips(5730), twips(3210), QStringLiteral(":/icon.svg"));
    DialogSetup::useWindowFont(*this);

    RichTextBox1 = new QTextBrowser(this);
    RichTextBox1->setObjectName(QStringLiteral("RichTextBox1"));
    RichTextBox1->setGeometry(twipsRect(1080, 1080, 4455, 1215));
    RichTextBox1->setFont(WidgetSetup::font(QStringLiteral("Microsoft Sans Serif"), 8.5));
    RichTextBox1->setLocale(QLocale(QLocale::French, QLocale::France));
    RichTextBox1->setReadOnly(true);
    RichTextBox1->setFrameShape(QFrame::NoFrame);
    // Keeps the browser from leaving the description to follow a link.
    RichTextBox1->setOpenLinks(false);
    RichTextBox1->setPlainText(Description);
    // The text area is painted by the viewport, so the role is set there and not on the browser,
    // to blend it with the dialog.
    RichTextBox1->viewport()->setBackgroundRole(VbColor::role(VbColor::ButtonFace));
    RichTextBox1->setAccessibleName(QStringLiteral("Description"));

    picIcon = WidgetSetup::picture(this, QStringLiteral(":/icon-about.svg"), QSize(32, 32),
                                   twipsRect(240, 240, 510, 510), VbColor::WindowBackground);
    picIcon->setObjectName(QStringLiteral("picIcon"));
    picIcon->setAccessibleName(QStringLiteral("Icône"));

    const QFont verdana = WidgetSetup::font(QStringLiteral("Verdana"), 8.25);
    cmdOK = WidgetSetup::commandButton(this, QStringLiteral("OK"), twipsRect(4440, 2640, 1140, 465), verdana,
                                       QString());
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setAutoDefault(true);
    // Makes Enter press OK when no other button has the focus.
    cmdOK->setDefault(true);
    cmdOK->setAccessibleName(QStringLiteral("OK"));

    // A grey stroke with a white one just below and to the right: an etched rule.
    Line1_1 = stroke(this, "Line1_1", 90, 2445, 5654, 1, Grey);
    lblTitle = WidgetSetup::label(this, QString(), twipsRect(1050, 240, 4485, 465),
                                  WidgetSetup::font(QStringLiteral("Verdana"), 14.25, true));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setForeColor(Black);
    // Created after the grey stroke, so it lies on top wherever the two overlap.
    Line1_0 = stroke(this, "Line1_0", 105, 2460, 5654, 2, White);
    lblVersion = WidgetSetup::label(this, QString(), twipsRect(1080, 720, 4485, 225), verdana);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblDisclaimer = WidgetSetup::label(this, Disclaimer, twipsRect(120, 2520, 4140, 825),
                                       WidgetSetup::font(QStringLiteral("Microsoft Sans Serif"), 8.25));
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setForeColor(Black);
    // The text has to break within its width: the label ends at 120 + 4140 = 4260 twips, short of
    // the OK button, which starts at 4440.
    lblDisclaimer->setWordWrap(true);
    lblDisclaimer->setAccessibleName(Disclaimer);

    // Tab goes from OK to the description, although the description was created first.
    QWidget::setTabOrder(cmdOK, RichTextBox1);
    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    // Must come last, as it writes to the labels created above.
    Form_Load();
}

frmAbout::~frmAbout() = default;

// Fills in the texts built from the application's identity. Each arg() replaces the lowest
// placeholder left, so 1, 4 and 2 give "Version 1.4.2". The accessible names are set along with
// the captions, so that a screen reader gets the same text.
void frmAbout::Form_Load()
{
    const QString title = AppIdentity::title();
    setWindowTitle(QStringLiteral("À propos de ") + title);
    lblVersion->setCaption(QStringLiteral("Version %1.%2.%3")
                               .arg(AppIdentity::major())
                               .arg(AppIdentity::minor())
                               .arg(AppIdentity::revision()));
    lblVersion->setAccessibleName(lblVersion->caption());
    lblTitle->setCaption(title);
    lblTitle->setAccessibleName(title);
}

void frmAbout::showModal()
{
    // A window of the one it is opened from, not one of its own in the task bars.
    if (QWidget *opener = DialogSetup::opener(*this)) {
        DialogSetup::belongTo(*this, *opener);
    }
    DialogSetup::centre(*this);
    // Puts the keyboard on OK before the event loop starts, so that Space or Enter closes the box
    // straight away.
    cmdOK->setFocus();
    exec();
}

// QDialog calls this for Escape and for the title bar's close button. Passing it on as a click
// gives every way out the same path, so exec() ends as accepted. The click handler must not call
// reject() in turn, or the two would call each other without end, and a disabled button would
// leave the dialog open.
void frmAbout::reject()
{
    cmdOK->click();
}

void frmAbout::cmdOK_Click()
{
    accept();
}
