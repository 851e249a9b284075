/*
 * Builds the main window and runs its work: browsing folders, previewing the selected file,
 * copying it and deleting it. A move goes from Drive1 to Dir1 to File1, and SelectedFilePath()
 * joins the last two into the path that preview, copy and deletion act on. Label1's caption holds
 * the destination, and Label2 tells how each action went. A long copy runs in m_copy, and until it
 * ends a second copy and a deletion are refused. The constructor builds and connects the controls;
 * load() must follow, to open the first folder, show the window and ask for a destination.
 */
#include "main_window/form1.h"

#include <QAccessibleWidget>
#include <algorithm>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>

#include "about/frmabout.h"
#include "destination/form2.h"
#include "formats/form3formats.h"
#include "platform/widgets/button_accessible.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/files/drives.h"
#include "platform/widgets/file_list.h"
#include "platform/files/file_system.h"
#include "platform/files/folder_listing.h"
#include "platform/widgets/identity.h"
#include "platform/widgets/media_player.h"
#include "platform/widgets/message_box.h"
#include "platform/files/platform_error.h"
#include "platform/media/media_kinds.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "platform/widgets/widget_setup.h"

// This text is a state as well as a message: a caption equal to it means that no destination is
// set, and the copy and "Explorer" compare Label1 with it.
const QString form1::NoDestination = QStringLiteral("(Pas de répertoire défini...)");

namespace {
const QString AskDestinationText = QStringLiteral(
    "Vous n'avez défini aucun répertoire de destination ! Voulez-vous en définir un maintenant ? ");
const QString CopyTitle = QStringLiteral("Copie de fichier");
// The title of Frame4 when only the number of listed files is told; a preview replaces it with a
// position and a total.
const QString SourceCounter = QStringLiteral("Fichier source (%1)");
// The same three formats as the WAV, MP3 and WMA boxes give in UpdateFileFilter(). That method
// runs only after a click, so a change of the start-up formats has to be made here too.
const QString StartupPattern = QStringLiteral("*.wav;*.mp3;*.wma");

// The "+" button's name, which tells a screen reader what its "+N" shows.
QString extraFormatsName(int count)
{
    // Shared by the first build and UpdateFileFilter(): 0 gives the bare name, 1 gives "(1
    // choisi)" and 3 gives "(3 choisis)".
    if (count <= 0) {
        return QStringLiteral("Autres formats");
    }
    return count == 1 ? QStringLiteral("Autres formats (1 choisi)")
                      : QStringLiteral("Autres formats (%1 choisis)").arg(count);
}

// A format's box and the pattern piece it adds when checked. Every piece has the form "*.suffix;":
// the final ";" lets pieces be joined by appending, and UpdateFileFilter() cuts the suffix out by
// position.
struct FilterFormat
{
    QCheckBox *box;
    const char *piece;
};

// A plain top-level widget reads as a filler to assistive tools; this one is
// the application's window.
QAccessibleInterface *windowAccessible(const QString &key, QObject *object)
{
    // Qt passes the class name of the object. A null answer leaves the other classes to the
    // factories installed before this one.
    if (key == QLatin1String("form1")) {
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    }
    return nullptr;
}
}

form1::form1()
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                           | Qt::MSWindowsFixedSizeDialogHint)
{
    // Factories are installed for the whole process, so the static initialiser does it once,
    // however many windows are built. It comes before the window is shown, when assistive tools
    // may start asking for its interface.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    setObjectName(QStringLiteral("form1"));
    setFixedSize(twips(9495), twips(8775));
    setWindowIcon(QIcon(QStringLiteral(":/icon.svg")));
    // The lists built together read the volumes once.
    const Drives::Scan scan;
    buildControls();
    // Connected only once every control exists: Dir1_Change(), for one, uses File1 and Frame4,
    // which are built after Dir1.
    connectHandlers();
}

// Defined here, where Form2 and Form3Formats are complete types, as deleting the dialogs requires.
form1::~form1() = default;

// Creates the controls in their start-up state. A rectangle is relative to the parent given with
// it: Label4 and the four option boxes are placed inside Frame1, Label2 inside Frame4 and Label1
// inside Frame2, while the others are placed in the window itself.
void form1::buildControls()
{
    // Before the first button, so that every one of them clicks on its accessible action.
    ButtonAccessible::install();
    const QFont verdana = WidgetSetup::font(QStringLiteral("Verdana"), 8.25);
    const QFont verdanaBold = WidgetSetup::font(QStringLiteral("Verdana"), 8.25, true);
    const QFont sansSerif = WidgetSetup::font(QStringLiteral("Microsoft Sans Serif"), 8.25);

    Drive1 = new DriveList(this);
    Drive1->setGeometry(twipsRect(120, 120, 3135, 315));
    Drive1->setToolTip(QStringLiteral("Choisissez le lecteur source"));

    Dir1 = new DirList(this);
    Dir1->setGeometry(twipsRect(120, 600, 3135, 3915));
    Dir1->setToolTip(QStringLiteral("Naviguez dans les dossiers ; les fichiers seront affichés à droite"));

    WindowsMediaPlayer1 = new MediaPlayer(this);
    WindowsMediaPlayer1->setGeometry(twipsRect(120, 4660, 3135, 680));
    WindowsMediaPlayer1->setToolTip(QStringLiteral("Lecteur audio/vidéo ; Double-clic pour vidéo plein écran"));

    Frame1 = WidgetSetup::frame(this, QStringLiteral("Options"), twipsRect(120, 5400, 3135, 2775), verdanaBold);
    Label4 = WidgetSetup::label(Frame1, QStringLiteral("Afficher les fichiers suivants :"),
                                twipsRect(120, 240, 2655, 255), verdana);
    Line1 = WidgetSetup::line(Frame1, twips(120), twips(805), twips(3000), VbColor::ButtonShadow);

    // These four options have no handler: the copy and the deletion read them at the moment they
    // act, so a change counts from the next action on.
    CheckReplay = WidgetSetup::checkBox(Frame1, QStringLiteral("Rejouer les fichiers copiés"),
                                        twipsRect(120, 900, 2595, 250), verdana, false,
                                        QStringLiteral("Rejoue un fichier après sa copie (sauf s'il a été effacé)"));
    CheckCouper = WidgetSetup::checkBox(Frame1, QStringLiteral("Supprimer la source après copie si possible"),
                                        twipsRect(120, 1120, 2775, 600), verdana, false,
                                        QStringLiteral("Supprime un fichier après sa copie, si la source est effaçable (ne fonctionne pas sur les CD ou DVD, par exemple)"));
    CheckDeleteDroit = WidgetSetup::checkBox(Frame1, QStringLiteral("Suppression via le clic-droit"),
                                             twipsRect(120, 1680, 2775, 195), verdana, false,
                                             QStringLiteral("Permet de supprimer un fichier par un simple clic-droit ; à activer pour plus de rapidité, mais attention aux erreurs de manipulations !"));
    CheckConfirm = WidgetSetup::checkBox(Frame1, QStringLiteral("Demander confirmation des suppressions de fichiers"),
                                         twipsRect(120, 1950, 2775, 375), verdana, true,
                                         QStringLiteral("Affiche une boite de confirmation pour chaque demande de suppression de fichier ; à laisser coché pour éviter les erreurs de manipulation"));

    // These lie over the options frame but belong to the window.
    CheckWav = WidgetSetup::checkBox(this, QStringLiteral("WAV"), twipsRect(240, 5910, 735, 195), verdana, true,
                                     QStringLiteral("Affiche les fichiers wav"));
    CheckMp3 = WidgetSetup::checkBox(this, QStringLiteral("MP3"), twipsRect(1000, 5880, 735, 255), verdana, true,
                                     QStringLiteral("Affiche les fichiers mp3"));
    CheckWma = WidgetSetup::checkBox(this, QStringLiteral("WMA"), twipsRect(1800, 5880, 855, 255), verdana, true,
                                     QStringLiteral("Affiche les fichiers wma"));
    Command6 = WidgetSetup::commandButton(this, QString(), twipsRect(2640, 5880, 495, 255), verdana,
                                          QStringLiteral("Choix d'autres formats à lire"));
    Command6->setText(QStringLiteral("+"));
    // The visible text is only a sign, so the accessible name has to carry the meaning; the two
    // are changed together in UpdateFileFilter().
    Command6->setAccessibleName(extraFormatsName(0));
    CheckAutoreplay = WidgetSetup::checkBox(this, QStringLiteral("Lecture automatique"),
                                            twipsRect(240, 7800, 2775, 195), verdana, true,
                                            QStringLiteral("Permet d'écouter automatiquement les sons quand dès qu'ils sont sélectionnés."));

    Picture1 = WidgetSetup::picture(this, QStringLiteral(":/banner.svg"), QSize(400, 100),
                                    twipsRect(3360, 120, 6030, 1530), VbColor::WindowBackground);
    // The banner has its place in the tab order; it does nothing on keys.
    Picture1->setFocusPolicy(Qt::TabFocus);

    File1 = new FileList(this);
    File1->setGeometry(twipsRect(3360, 1800, 6015, 3540));
    // The list carries the start-up pattern from its creation, so the first
    // count shown is already that of the files it lists.
    File1->setPattern(StartupPattern);

    Frame4 = WidgetSetup::frame(this, QStringLiteral("Fichier source"), twipsRect(3360, 5400, 6015, 855), verdanaBold);
    // Form_Load() writes the opened folder over this caption before the window is shown.
    Label2 = WidgetSetup::label(Frame4, QStringLiteral("c:\\"), twipsRect(120, 240, 5775, 495), verdana);
    Label2->setToolTip(QStringLiteral("Chemin et nom du fichier sélectionné, avec son n° et sa taille en Ko"));
    Label2->setWordWrap(true);

    Frame2 = WidgetSetup::frame(this, QStringLiteral("Dossier de destination"),
                                twipsRect(3360, 6360, 6015, 855), verdanaBold);
    // form2() hands this label to the destination dialog, which writes the chosen folder into it.
    // The caption is the only place from which the copy reads its destination.
    Label1 = WidgetSetup::label(Frame2, NoDestination, twipsRect(120, 240, 5775, 495), verdana);
    Label1->setToolTip(QStringLiteral("Dossier dans lequel seront copiés les fichiers"));
    Label1->setWordWrap(true);

    Command3 = WidgetSetup::pictureButton(this, QStringLiteral(":/copier.svg"), QStringLiteral("Copier"),
                                          twipsRect(3360, 7320, 1095, 855), verdana,
                                          QStringLiteral("Copier le fichier sélectionné dans le dossier de destination (= doucle-clic ou touche Entrée)"));
    Command5 = WidgetSetup::pictureButton(this, QStringLiteral(":/effacer.svg"), QStringLiteral("Effacer"),
                                          twipsRect(4560, 7320, 855, 855), verdana,
                                          QStringLiteral("supprime le fichier sélectionné (= clic-droit si l'option est activée ou touche Backspace)"));
    Command2 = WidgetSetup::pictureButton(this, QStringLiteral(":/definir.svg"), QStringLiteral("Définir"),
                                          twipsRect(5640, 7320, 855, 855), verdana,
                                          QStringLiteral("Permet de définir le dossier de destination"));
    Command4 = WidgetSetup::pictureButton(this, QStringLiteral(":/explorer.svg"), QStringLiteral("Explorer"),
                                          twipsRect(6600, 7320, 855, 855), verdana,
                                          QStringLiteral("Remplace le dossier de navigaion en cours par le dossier de destination"));
    Command7 = WidgetSetup::pictureButton(this, QStringLiteral(":/apropos.svg"), QStringLiteral("À propos"),
                                          twipsRect(7560, 7320, 855, 855), font(), QString());
    Command1 = WidgetSetup::pictureButton(this, QStringLiteral(":/quitter.svg"), QStringLiteral("Quitter"),
                                          twipsRect(8520, 7320, 855, 855), verdana,
                                          QStringLiteral("Ferme le programme"));

    Label3 = WidgetSetup::label(this,
                                QStringLiteral("UTILISATION : Naviguez pour écouter les fichiers. Un clic permet l'écoute du fichier, un double-clic le copie dans le répertoire de destination spécifié. Au clavier, utilisez les flèches pour naviguer, touche Entrée pour copier, Backspace pour effacer."),
                                twipsRect(120, 8280, 9255, 495), sansSerif);
    Label3->setWordWrap(true);

    Drive1->setAccessibleName(QStringLiteral("Lecteur source"));
    Dir1->setAccessibleName(QStringLiteral("Dossiers"));
    File1->setAccessibleName(QStringLiteral("Fichiers"));
    WindowsMediaPlayer1->setAccessibleName(QStringLiteral("Lecteur audio/vidéo"));
    Picture1->setAccessibleName(QStringLiteral("Bannière Quivane"));
    Label2->setAccessibleName(QStringLiteral("Ligne d'état"));
    Label1->setAccessibleName(QStringLiteral("Dossier de destination"));
    // Assistive tools read a control's tooltip as its description; lists do not fall back on it.
    for (QWidget *control : {static_cast<QWidget *>(Drive1), static_cast<QWidget *>(Dir1),
                             static_cast<QWidget *>(WindowsMediaPlayer1), static_cast<QWidget *>(Label2),
                             static_cast<QWidget *>(Label1)}) {
        control->setAccessibleDescription(control->toolTip());
    }

    // The boxes drawn over the options frame stay above it.
    for (QWidget *w : {static_cast<QWidget *>(CheckWav), static_cast<QWidget *>(CheckMp3),
                       static_cast<QWidget *>(CheckWma), static_cast<QWidget *>(Command6),
                       static_cast<QWidget *>(CheckAutoreplay)}) {
        w->raise();
    }

    // Focus order: the keyboard reaches every control that takes input.
    const QList<QWidget *> order = {Command1, Drive1, Dir1, File1, WindowsMediaPlayer1, Command2,
                                    Command3, CheckWma, CheckMp3, CheckWav, Command4, Picture1,
                                    CheckCouper, CheckConfirm, Command5, CheckReplay, CheckDeleteDroit,
                                    Command6, CheckAutoreplay, Command7};
    // Each call chains a control to the one before it, so the loop starts at 1: the twenty
    // controls take nineteen calls. A control added to the list takes its place in the order with
    // nothing else to change.
    for (int i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void form1::connectHandlers()
{
    connect(Drive1, &DriveList::change, this, &form1::Drive1_Change);
    connect(Dir1, &DirList::change, this, &form1::Dir1_Change);
    connect(File1, &FileList::click, this, &form1::File1_Click);
    // Only a long copy, started with m_copy.start(), reports through these two; a short one ends
    // inside CopySelectedFile().
    connect(&m_copy, &FileCopy::progressed, this, &form1::copyProgressed);
    connect(&m_copy, &FileCopy::finished, this, &form1::copyFinished);
    connect(File1, &FileList::dblClick, this, &form1::File1_DblClick);
    connect(File1, &FileList::keyPress, this, &form1::File1_KeyPress);
    connect(File1, &FileList::mouseDown, this, &form1::File1_MouseDown);
    // clicked, unlike toggled, is not emitted by setChecked(): a box set by code leaves the filter
    // as it is until UpdateFileFilter() is called.
    connect(CheckWav, &QCheckBox::clicked, this, &form1::CheckWav_Click);
    connect(CheckMp3, &QCheckBox::clicked, this, &form1::CheckMp3_Click);
    connect(CheckWma, &QCheckBox::clicked, this, &form1::CheckWma_Click);
    connect(Command1, &QPushButton::clicked, this, &form1::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &form1::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &form1::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &form1::Command4_Click);
    connect(Command5, &QPushButton::clicked, this, &form1::Command5_Click);
    connect(Command6, &QPushButton::clicked, this, &form1::Command6_Click);
    connect(Command7, &QPushButton::clicked, this, &form1::Command7_Click);
}

// Separate from the constructor because it shows the window and waits for an answer. main() uses
// the moment between the two to restore the player's settings and to connect the signals that end
// the program.
void form1::load()
{
    Form_Load();
}

// Built at the first call and kept as long as the window, so the dialog finds its drive and folder
// again at each opening.
Form2 &form1::form2()
{
    if (!m_form2) {
        m_form2 = std::make_unique<Form2>(*Label1);
        connect(m_form2.get(), &Form2::destinationChosen, this, [this] {
            // The volume is noted when the folder is chosen, beside the caption it belongs to.
            // destinationVolume() compares that caption later, so the two must be stored together.
            m_chosenDestination = {Label1->caption(), FileSystem::volumeOf(Label1->caption())};
        });
    }
    return *m_form2;
}

// UpdateFileFilter() calls this too: the first click on a format box builds the dialog without
// showing it, and its ten boxes read as off.
Form3Formats &form1::form3Formats()
{
    if (!m_form3Formats) {
        m_form3Formats = std::make_unique<Form3Formats>();
    }
    return *m_form3Formats;
}

// Opens the lists on the start-up drive, else on the home folder, else on the root, then shows the
// window and asks for a destination. It returns only after the question, and the dialog it may
// lead to, have been answered; main() then checks whether the window is still visible.
void form1::Form_Load()
{
    setWindowTitle(QStringLiteral("Quivane v.%1.%2.%3")
                       .arg(AppIdentity::major())
                       .arg(AppIdentity::minor())
                       .arg(AppIdentity::revision()));

    {
        // One reading of the volumes for the whole opening.
        const Drives::Scan scan;
        try {
            Drive1->setDrive(Drives::startupDrive().value());
            Dir1->setPath(Drive1->drive());
        } catch (const PlatformError &) {
        }
        if (Dir1->path().isEmpty()) {
            // The working folder cannot be read: open the home folder, or the root.
            if (!openFolder(QDir::homePath())) {
                // The last resort, so its result is not looked at: the lines below go on with
                // whatever folder Dir1 stands on.
                openFolder(QStringLiteral("/"));
            }
        }
    }
    File1->setPattern(StartupPattern);
    try {
        // File1 takes the path that Dir1 ended on, not the one first asked for, which may have
        // been given up above.
        File1->setPath(Dir1->path());
    } catch (const PlatformError &) {
        // Read by the directory list, then refused: both lists stand on it, with nothing listed.
        File1->setUnreadablePath(Dir1->path());
    }
    Label2->setCaption(Dir1->path());
    Label1->setCaption(NoDestination);

    // With no screen the window keeps the place it has. The available area leaves out the
    // desktop's panels; in one 1280 pixels wide, a window 600 wide would start at 340.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), area));
    }
    show();

    // Asked after show(), so that the main window is already there behind the question.
    const int answer = MsgBox::show(
        QStringLiteral("Aucun répertoire de destination n'est défini ! Voulez-vous en définir un maintenant ? "),
        MsgBox::YesNoQuestion, QStringLiteral("Définir un répertoire de destination"));
    // Any other answer leaves NoDestination in Label1, and the copy or "Explorer" asks again when
    // it needs a folder.
    if (answer == MsgBox::Yes) {
        showDestinationDialog();
    }
    Command2->setFocus();
}

// Moves the drive list, then the directory list; false at the first refusal, when Drive1 may
// already have moved. The caller then tries another folder, which sets both again.
bool form1::openFolder(const QString &path)
{
    try {
        Drive1->setDrive(path);
        Dir1->setPath(path);
        return true;
    } catch (const PlatformError &) {
        return false;
    }
}

void form1::closeEvent(QCloseEvent *event)
{
    // A copy cut short leaves no partial file behind.
    m_copy.cancel();
    event->accept();
    QCoreApplication::quit();
}

// Goes through closeEvent(), so this button, the title bar and the signals that main() handles all
// cancel a running copy in the same way.
void form1::Command1_Click()
{
    close();
}

void form1::Command2_Click()
{
    showDestinationDialog();
}

void form1::showDestinationDialog()
{
    form2().showModal();
}

// Sets colour and text together, so that no message keeps the colour of the one before. Red is for
// refusals, failures and a permanent deletion, blue for a copy, and the ordinary text colour for a
// folder.
void form1::setStatus(quint32 color, const QString &text)
{
    Label2->setForeColor(color);
    Label2->setCaption(text);
}

// File1 is given the path that Dir1 reached, not the drive's own. A refusal at either step is told
// first and the lists are brought together afterwards, with their signals blocked, so the message
// stays.
void form1::Drive1_Change()
{
    try {
        Dir1->setPath(Drive1->drive());
        File1->setPath(Dir1->path());
    } catch (const PlatformError &error) {
        setStatus(VbColor::Red, QString::fromStdString(error.what()));
        keepListsTogether();
    }
}

// The file list follows first. The path and the count are written only if it opened, as the count
// is that of the new listing.
void form1::Dir1_Change()
{
    try {
        File1->setPath(Dir1->path());
    } catch (const PlatformError &error) {
        setStatus(VbColor::Red, QString::fromStdString(error.what()));
        keepListsTogether();
        // Going on would write the folder's path over the error just shown.
        return;
    }
    setStatus(VbColor::ButtonText, Dir1->path());
    Frame4->setTitle(SourceCounter.arg(File1->listCount()));
}

void form1::keepListsTogether()
{
    // An opening failed half-way (the folder was read once, then refused):
    // the lists go back to the folder the file list still shows, so that what
    // is listed, shown and acted on is one folder. Those changes are not ours
    // to handle again.
    const QSignalBlocker dirBlocker(Dir1);
    // Without this, moving Drive1 back would run Drive1_Change() and move the lists a second time.
    const QSignalBlocker driveBlocker(Drive1);
    const QString shown = File1->path();
    // If File1 shows /a and refuses /b after Dir1 has moved there, Dir1 goes back to /a. If /a
    // cannot be opened either, File1 stands on /b with an empty list. An empty path means that
    // File1 has no folder to go back to.
    if (!shown.isEmpty() && !FolderListing::samePath(shown, Dir1->path())) {
        try {
            Dir1->setPath(shown);
        } catch (const PlatformError &) {
            // That folder has gone too: the new one stays, with nothing listed from it.
            File1->setUnreadablePath(Dir1->path());
        }
    }
    // Done last, when Dir1 has settled on its folder. A refusal is dropped here, which leaves the
    // caller's message in view.
    try {
        Drive1->setDrive(Dir1->path());
    } catch (const PlatformError &) {
    }
}

// Moves the three lists to the destination folder, asking for one first when none is set. Without
// a destination it returns before anything has moved.
void form1::Command4_Click()
{
    if (Label1->caption() == NoDestination) {
        if (MsgBox::show(AskDestinationText, MsgBox::YesNoQuestion, CopyTitle) == MsgBox::No) {
            return;
        }
        showDestinationDialog();
        // Saying yes is not yet choosing: the dialog can be left without a folder, so the caption
        // is looked at again.
        if (Label1->caption() == NoDestination) {
            return;
        }
    }
    const QString destination = Label1->caption();
    try {
        Drive1->setDrive(destination);
        Dir1->setPath(destination);
        // An opening refused half-way has sent both lists back to one folder,
        // and said why: the file list stays with the directory list there.
        if (FolderListing::samePath(Dir1->path(), Drives::normalizeFolderPath(destination))) {
            File1->setPath(destination);
        }
    } catch (const PlatformError &) {
        setStatus(VbColor::Red,
                  QStringLiteral("Le dossier de destination est inaccessible : %1").arg(destination));
    }
}

void form1::CheckWav_Click()
{
    UpdateFileFilter();
}

void form1::CheckMp3_Click()
{
    UpdateFileFilter();
}

void form1::CheckWma_Click()
{
    UpdateFileFilter();
}

void form1::Command6_Click()
{
    // Returns once the dialog has been hidden. It has no cancel, so the filter is rebuilt from its
    // boxes however it was left.
    form3Formats().showModal();
    UpdateFileFilter();
}

void form1::Command7_Click()
{
    frmAbout about;
    about.showModal();
}

// Rebuilds all that depends on the format boxes: File1's pattern, the "+" button, the room given
// to the player, and the warning when nothing is chosen. With WAV and OGG on, the pattern is
// "*.wav;*.ogg;yyyzzz.zzz" and the button shows "+1".
void form1::UpdateFileFilter()
{
    QString pattern;
    for (const FilterFormat &format : {FilterFormat{CheckWav, "*.wav;"}, FilterFormat{CheckMp3, "*.mp3;"},
                                       FilterFormat{CheckWma, "*.wma;"}}) {
        if (format.box->isChecked()) {
            pattern += QLatin1String(format.piece);
        }
    }
    // The button first goes back to its plain look; the end of the method colours it again if an
    // extra format is on. Without this reset, unchecking the last one would leave the old count
    // showing.
    Command6->setBackColor(VbColor::ButtonFace);
    Command6->setText(QStringLiteral("+"));
    Command6->setAccessibleName(extraFormatsName(0));

    Form3Formats &formats = form3Formats();
    const FilterFormat extra[] = {
        {formats.CheckAiff, "*.aiff;"}, {formats.CheckAif, "*.aif;"}, {formats.CheckAu, "*.au;"},
        {formats.CheckOgg, "*.ogg;"},   {formats.CheckMid, "*.mid;"}, {formats.CheckAvi, "*.avi;"},
        {formats.CheckMpg, "*.mpg;"},   {formats.CheckMpeg, "*.mpeg;"}, {formats.CheckWmv, "*.wmv;"},
        {formats.CheckDivx, "*.divx;"}};
    for (const FilterFormat &format : extra) {
        if (format.box->isChecked()) {
            pattern += QLatin1String(format.piece);
        }
    }

    // A picture format on: which ones have pictures, the table of media kinds says.
    bool video = false;
    for (const FilterFormat &format : extra) {
        // From "*.mpeg;", mid(2) leaves "mpeg;" and chopped(1) leaves "mpeg", the bare suffix that
        // the table is asked about.
        const QString suffix = QLatin1String(format.piece).mid(2).chopped(1);
        video = video || (format.box->isChecked() && MediaKinds::isVideo(MediaKinds::ofSuffix(suffix)));
    }
    // The player grows upwards and the folder list shrinks to make room. In twips, the player ends
    // at 2640 + 2695 = 5335 or 4660 + 680 = 5340, above the options frame at 5400; the list, whose
    // top is 600, ends at 2490 or 4515, above the player's top. A change to one of these figures
    // has to keep both gaps.
    const int playerHeight = video ? 2695 : 680;
    const int playerTop = video ? 2640 : 4660;
    const int dirHeight = video ? 1890 : 3915;
    WindowsMediaPlayer1->resize(WindowsMediaPlayer1->width(), twips(playerHeight));
    WindowsMediaPlayer1->move(WindowsMediaPlayer1->x(), twips(playerTop));
    Dir1->resize(Dir1->width(), twips(dirHeight));

    // Ends the pattern after the last ";". With every box off it is the whole pattern, so File1 is
    // never given an empty one.
    pattern += QStringLiteral("yyyzzz.zzz");
    try {
        // A refusal is shown but does not stop the method: the button and the warning still follow
        // the boxes.
        File1->setPattern(pattern);
    } catch (const PlatformError &error) {
        setStatus(VbColor::Red, QString::fromStdString(error.what()));
    }

    int total = 0;
    for (QCheckBox *box : {CheckWav, CheckMp3, CheckWma}) {
        total += box->isChecked() ? 1 : 0;
    }
    int extraCount = 0;
    for (const FilterFormat &format : extra) {
        extraCount += format.box->isChecked() ? 1 : 0;
    }
    // With WAV and two extra formats on, extraCount is 2 and total is 3: the button tells of the
    // extras alone, while the warning looks at all thirteen boxes.
    total += extraCount;

    if (total == 0) {
        MsgBox::show(QStringLiteral("Attention, plus aucun fichier ne sera affiché !"), MsgBox::OkInformation,
                     QStringLiteral("Information"));
    }
    if (extraCount > 0) {
        Command6->setBackColor(VbColor::Green);
        Command6->setText(QStringLiteral("+%1").arg(extraCount));
        Command6->setAccessibleName(extraFormatsName(extraCount));
    }
    // The focus ends on this box whichever control started the change.
    CheckWav->setFocus();
}

// Joins Dir1's folder and File1's name, which is right only while both lists stand on one folder;
// keepListsTogether() sees to that after a refusal. With nothing selected the result is just the
// folder with its slash, so the copy and the deletion test fileName() first.
QString form1::SelectedFilePath() const
{
    QString path = Dir1->path();
    // The root already ends in a slash: "/" gives "/a.mp3", and "/music" gives "/music/a.mp3".
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    return path + File1->fileName();
}

void form1::File1_Click()
{
    PreviewSelectedFile();
}

// Loads the selected file into the player, then shows its path, size and position. The copy calls
// it as well when the replay option is on, and reads the length from the player afterwards.
void form1::PreviewSelectedFile()
{
    const QString path = SelectedFilePath();
    Label2->setForeColor(VbColor::ButtonText);
    // The player opens the file without waiting (a named pipe put in its
    // place cannot hang the window) and tells its length: the sound waits for
    // no look of our own at the file. What it could not open as a file is
    // looked at by name; anything but a file is refused, and whatever is
    // there instead, the sound of the previous file stops.
    WindowsMediaPlayer1->setUrl(path);
    qint64 length = WindowsMediaPlayer1->fileLength();
    if (length < 0) {
        try {
            length = FileSystem::fileLen(path);
        } catch (const PlatformError &) {
            WindowsMediaPlayer1->close();
            setStatus(VbColor::Red, QStringLiteral("Fichier introuvable ou illisible : %1").arg(path));
            return;
        }
    }
    // The file is loaded in either case; with automatic play off it is stopped, not closed.
    if (!CheckAutoreplay->isChecked()) {
        WindowsMediaPlayer1->stop();
    }
    // Whole kilobytes, rounded down: 5000 bytes show as 4 Ko, and 900 bytes as 0 Ko.
    Label2->setCaption(QStringLiteral("%1 (%2 Ko)").arg(path).arg(length / 1024));
    // The index counts from 0, hence the + 1: the third of twelve files shows (3/12).
    Frame4->setTitle(QStringLiteral("Fichier source (%1/%2)").arg(File1->listIndex() + 1).arg(File1->listCount()));
}

void form1::File1_DblClick()
{
    CopySelectedFile();
}

void form1::Command3_Click()
{
    CopySelectedFile();
}

void form1::File1_KeyPress(int keyAscii)
{
    // 13 is the character code of Enter and 8 that of Backspace; other keys do nothing here.
    if (keyAscii == 13) {
        CopySelectedFile();
    }
    if (keyAscii == 8) {
        DeleteSelectedFile();
    }
}

namespace {
// From this length on, a copy takes long enough to leave the window waiting.
constexpr qint64 longCopyBytes = qint64(64) << 20;
} // namespace

// Shared by the button, the double-click and Enter. It refuses in turn a second copy, an empty
// selection, a missing destination and a name already taken, all before any copying. A short file
// is then copied on the spot; a long one is handed to m_copy, and copyFinished() does the rest.
void form1::CopySelectedFile()
{
    if (m_copy.isRunning()) {
        setStatus(VbColor::Red, QStringLiteral("Une copie est déjà en cours : attendez qu'elle se termine."));
        return;
    }
    if (File1->fileName().isEmpty()) {
        setStatus(VbColor::Red, QStringLiteral("Vous n'avez sélectionné aucun fichier à copier !"));
        return;
    }
    if (Label1->caption() == NoDestination) {
        if (MsgBox::show(AskDestinationText, MsgBox::YesNoQuestion, CopyTitle) == MsgBox::Yes) {
            showDestinationDialog();
        } else {
            return;
        }
        // The dialog may have been left without a choice; the copy is then dropped without a
        // message.
        if (Label1->caption() == NoDestination) {
            return;
        }
    }
    const QString source = SelectedFilePath();
    // With "/" as destination this gives "//a.mp3", which the system still reads as a file of the
    // root.
    const QString destination = Label1->caption() + QLatin1Char('/') + File1->fileName();

    // Any entry of that name, even hidden, a folder or a link, is never replaced.
    if (FileSystem::entryExists(destination)) {
        setStatus(VbColor::Red, QStringLiteral("Copie annulée, ce fichier existe déjà !"));
        return;
    }
    qint64 length = -1;
    if (CheckReplay->isChecked()) {
        PreviewSelectedFile();
        // Opened just now: the player knows its length (-1 if it could not open it).
        length = WindowsMediaPlayer1->fileLength();
    }
    // Still -1 if the replay option is off or the player could not open the file.
    if (length < 0) {
        try {
            length = FileSystem::fileLen(source);
        } catch (const PlatformError &) {
            // The copy itself says what is wrong with the source.
        }
    }
    // The limit is 64 × 1,048,576 = 67,108,864 bytes: a file of exactly that size goes to the
    // thread, one a byte shorter is copied below. An unknown length, still -1, is copied below
    // too.
    if (length >= longCopyBytes) {
        // Seconds of copying: on its own thread, the window answering meanwhile.
        m_longCopySource = source;
        // The source is noted before the start, because copyProgressed() and copyFinished() take
        // the file's name from it and not from the selection, which the user can move meanwhile.
        m_copy.start(source, destination, destinationVolume());
        // Shows 0 % at once, without waiting for the first report.
        copyProgressed(0, 0);
        return;
    }
    try {
        // The window waits until this returns. A failure leaves the method in the handler below,
        // so the source is deleted only after a copy that succeeded.
        FileSystem::copyFile(source, destination, destinationVolume());
    } catch (const PlatformError &error) {
        setStatus(VbColor::Red, QString::fromStdString(error.what()));
        return;
    }
    setStatus(VbColor::Blue, QStringLiteral("Fichier copié !"));
    if (CheckCouper->isChecked()) {
        // The ordinary deletion, with its confirmation and its trash; what it has to say replaces
        // the message above.
        DeleteSelectedFile();
    }
}

void form1::copyProgressed(qint64 done, qint64 total)
{
    // Multiplied before dividing, as whole numbers would otherwise give 0: 30 of 200 is 3000 / 200
    // = 15. A total of 0, as in the first call, gives 0 and no division, and more done than the
    // total stays at 100.
    const int percent = total > 0 ? int(std::min<qint64>(100, done * 100 / total)) : 0;
    setStatus(VbColor::Blue, QStringLiteral("Copie de « %1 » en cours : %2 %…").arg(QFileInfo(m_longCopySource).fileName()).arg(percent));
}

// The end of a long copy. An empty text means success; after a failure the method returns before
// the deletion, and the source stays.
void form1::copyFinished(const QString &failure)
{
    if (!failure.isEmpty()) {
        setStatus(VbColor::Red, failure);
        return;
    }
    setStatus(VbColor::Blue, QStringLiteral("Fichier copié !"));
    if (CheckCouper->isChecked()) {
        // Only the file that was copied goes: the selection may have moved on meanwhile.
        if (SelectedFilePath() == m_longCopySource) {
            DeleteSelectedFile();
        } else {
            setStatus(VbColor::Blue,
                QStringLiteral("Fichier copié ! « %1 » n'a pas été effacé : un autre fichier est sélectionné.")
                    .arg(QFileInfo(m_longCopySource).fileName()));
        }
    }
}

FileSystem::Volume form1::destinationVolume() const
{
    // The noted volume holds only for the folder it was noted with. If Label1 shows another text,
    // a default Volume is passed to the copy instead.
    return m_chosenDestination.folder == Label1->caption() ? m_chosenDestination.volume : FileSystem::Volume{};
}

void form1::Command5_Click()
{
    DeleteSelectedFile();
}

void form1::File1_MouseDown(int button, int shift, int x, int y)
{
    // 2 is the right button. The deletion acts on the list's selection; the click's x and y play
    // no part.
    if (button == 2 && CheckDeleteDroit->isChecked()) {
        DeleteSelectedFile();
    }
}

// Every deletion in this window comes through here: the button, Backspace, the right click and the
// option to remove a copied source. It frees the file from the player, asks, tries the trash, and
// asks again before deleting for good. Each early return leaves the file in place.
void form1::DeleteSelectedFile()
{
    if (m_copy.isRunning()) {
        setStatus(VbColor::Red, QStringLiteral("Une copie est en cours : attendez qu'elle se termine pour effacer."));
        return;
    }
    try {
        if (File1->fileName().isEmpty()) {
            setStatus(VbColor::Red, QStringLiteral("Vous n'avez sélectionné aucun fichier à effacer !"));
            return;
        }
        const QString path = SelectedFilePath();
        // The player lets go of the file before anything tries to move it. This precedes the
        // question, so after a "No" the file is kept but is no longer loaded.
        WindowsMediaPlayer1->stop();
        WindowsMediaPlayer1->close();
        if (CheckConfirm->isChecked()) {
            const int answer = MsgBox::show(QStringLiteral("Etes-vous sûr de vouloir supprimer ce fichier ? "),
                                            MsgBox::YesNoQuestion, QStringLiteral("Suppression de fichier"));
            if (answer == MsgBox::No) {
                return;
            }
        }
        const FileSystem::Trashing trashing = FileSystem::moveToTrash(path, false);
        if (!trashing.trashed) {
            // Nothing would hold it to be taken back: only the user may say it goes.
            const QString name = QFileInfo(path).fileName();
            // The refusal's own text goes between the brackets. The second button, "No", is the
            // default, so pressing Enter out of habit keeps the file.
            const int answer = MsgBox::show(
                QStringLiteral("La corbeille ne peut pas recevoir « %1 » (%2). Le supprimer définitivement ? ")
                    .arg(name, trashing.refusal),
                MsgBox::YesNoQuestion + MsgBox::DefaultButton2, QStringLiteral("Suppression définitive"));
            // Here only a clear "Yes" goes on, as nothing can be taken back afterwards.
            if (answer != MsgBox::Yes) {
                setStatus(VbColor::Red, QStringLiteral("« %1 » a été conservé : la corbeille ne pouvait pas le recevoir.")
                                            .arg(name));
                return;
            }
            FileSystem::deleteForGood(path, false);
            setStatus(VbColor::Red,
                      QStringLiteral("« %1 » a été supprimé définitivement : aucune corbeille n'a pu le recevoir.")
                          .arg(name));
        }
        // Reached after the trash and after a permanent deletion alike. The list is read again
        // first, since the count in the title comes from it.
        File1->refresh();
        Frame4->setTitle(SourceCounter.arg(File1->listCount()));
    } catch (const std::exception &) {
        // One message serves for whatever was thrown above, so it names a probable cause and not a
        // certain one.
        setStatus(VbColor::Red, QStringLiteral(
            "Suppression du fichier impossible ! Il est probablement sur un lecteur non effaçable (CD ou DVD)."));
    }
}
