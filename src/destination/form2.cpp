/*
 * Lets the user pick a destination folder with a drive list and a directory list. A change of
 * drive moves the directory list. Validating writes that list's path into the label received from
 * the opener and emits destinationChosen(), while cancelling only hides the dialog. The new folder
 * dialog is made on demand and works on this dialog's directory list.
 */
#include "destination/form2.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

#include "destination/formnewfolder.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dialog_setup.h"
#include "platform/widgets/dir_list.h"
#include "platform/widgets/drive_list.h"
#include "platform/files/drives.h"
#include "platform/files/platform_error.h"
#include "platform/widgets/twips.h"

Form2::Form2(Label &destination)
    : m_destination(destination)
{
    setObjectName(QStringLiteral("Form2"));
    DialogSetup::prepare(*this, QStringLiteral("Répertoire de destination"), twips(5040), twips(3195),
                         QStringLiteral(":/icon.svg"));

    Drive2 = new DriveList(this);
    Drive2->setGeometry(twipsRect(120, 120, 3135, 315));
    Drive2->setAccessibleName(QStringLiteral("Lecteur de destination"));
    // On Linux a drop-down list is announced by its value, the drive: this says what it is for.
    Drive2->setAccessibleDescription(QStringLiteral("Lecteur du dossier de destination"));
    Dir2 = new DirList(this);
    Dir2->setGeometry(twipsRect(120, 600, 3135, 2340));
    Dir2->setAccessibleName(QStringLiteral("Dossiers de destination"));
    Command1 = DialogSetup::button(this, QStringLiteral("VALIDER"), twipsRect(3600, 2160, 1215, 375));
    Command2 = DialogSetup::button(this, QStringLiteral("Annuler"), twipsRect(3600, 2640, 1215, 375));
    Command3 = DialogSetup::button(this, QStringLiteral("Nouveau dossier"), twipsRect(3600, 600, 1215, 615));

    QWidget::setTabOrder(Drive2, Dir2);
    QWidget::setTabOrder(Dir2, Command1);
    QWidget::setTabOrder(Command1, Command2);
    QWidget::setTabOrder(Command2, Command3);

    // The lists start where a list starts by itself: the working folder's drive and folder.
    try {
        Drive2->setDrive(Drives::startupDrive().value());
        Dir2->setPath(Drive2->drive());
    } catch (const PlatformError &) {
        // The home folder is the fallback. If it is refused as well, the dialog is built all the
        // same.
        try {
            Dir2->setPath(QDir::homePath());
        } catch (const PlatformError &) {
        }
    }

    // Connected after the lists have their first folder, so that setting it does not run
    // Drive2_Change().
    connect(Drive2, &DriveList::change, this, &Form2::Drive2_Change);
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &Form2::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &Form2::Command3_Click);
}

Form2::~Form2() = default;

void Form2::showModal()
{
    DialogSetup::centre(*this);
    // Only the first showing puts the focus on the drive list.
    if (!m_shown) {
        m_shown = true;
        Drive2->setFocus();
    }
    exec();
}

FormNewFolder &Form2::formNewFolder()
{
    // Owned here and given a reference back to this dialog, which therefore outlives it.
    if (!m_formNewFolder) {
        m_formNewFolder = std::make_unique<FormNewFolder>(*this);
    }
    return *m_formNewFolder;
}

void Form2::Drive2_Change()
{
    try {
        Dir2->setPath(Drive2->drive());
    } catch (const PlatformError &) {
        // The drive cannot be opened: stay on the folder shown, and on its drive.
        QSignalBlocker blocker(Drive2);
        try {
            Drive2->setDrive(Dir2->path());
        } catch (const PlatformError &) {
        }
    }
}

void Form2::Command1_Click()
{
    // The caption is written before the signal goes out, because the main window's listener reads
    // the new folder from the label.
    m_destination.setCaption(Dir2->path());
    emit destinationChosen();
    hide();
}

void Form2::Command2_Click()
{
    hide();
}

void Form2::Command3_Click()
{
    formNewFolder().showModal();
}

void Form2::keyPressEvent(QKeyEvent *event)
{
    // Neither Enter nor Escape answers this dialog.
    if (DialogSetup::isDialogKey(event)) {
        // Accepted without reaching QDialog, which would press a default button on Enter and
        // reject the dialog on Escape.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
