#include "destination/formnewfolder.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "destination/form2.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/dialog_setup.h"
#include "platform/widgets/dir_list.h"
#include "platform/files/file_failures.h"
#include "platform/files/file_system.h"
#include "platform/widgets/twips.h"
#include "platform/widgets/vb_colors.h"
#include "platform/widgets/widget_setup.h"

namespace {
const QString EmptyNameText = QStringLiteral("Vous devez saisir un nom de dossier.");
const QString ExistsText = QStringLiteral("Un dossier avec ce nom existe déjà.");
const QString InvalidText = QStringLiteral("Nom de dossier invalide.");
}

FormNewFolder::FormNewFolder(Form2 &form2)
    : m_form2(form2)
{
    setObjectName(QStringLiteral("FormNewFolder"));
    DialogSetup::prepare(*this, QStringLiteral("Nouveau dossier"), twips(4110), twips(1650),
                         QStringLiteral(":/icon.svg"));
    DialogSetup::useWindowFont(*this);

    const QFont verdana = WidgetSetup::font(QStringLiteral("Verdana"), 8.25);
    nomdossier = new QLineEdit(this);
    nomdossier->setObjectName(QStringLiteral("nomdossier"));
    nomdossier->setGeometry(twipsRect(240, 360, 3615, 285));
    nomdossier->setAccessibleName(QStringLiteral("Nom du nouveau dossier"));

    Command1 = DialogSetup::button(this, QStringLiteral("Valider"), twipsRect(2400, 840, 1335, 375));
    Command1->setObjectName(QStringLiteral("Command1"));
    Command2 = DialogSetup::button(this, QStringLiteral("Annuler"), twipsRect(480, 840, 1335, 375));
    Command2->setObjectName(QStringLiteral("Command2"));
    for (QPushButton *button : {Command1, Command2}) {
        button->setFont(verdana);
        button->setAccessibleName(button->text());
    }

    Label1 = WidgetSetup::label(this, QStringLiteral("Nom du nouveau dossier :"), twipsRect(240, 120, 3135, 255),
                                verdana);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(Label1->caption());
    Label2 = WidgetSetup::label(this, QString(), twipsRect(120, 1320, 3855, 255), verdana);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setForeColor(VbColor::Red);
    Label2->setAccessibleName(QStringLiteral("Message"));

    QWidget::setTabOrder(nomdossier, Command1);
    QWidget::setTabOrder(Command1, Command2);

    connect(Command1, &QPushButton::clicked, this, &FormNewFolder::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FormNewFolder::Command2_Click);
}

FormNewFolder::~FormNewFolder() = default;

void FormNewFolder::showModal()
{
    DialogSetup::centre(*this);
    nomdossier->setFocus();
    exec();
}

// QDialog calls this on Escape. The empty body keeps the dialog open, and as the default handling
// of the close box also goes through reject(), closeEvent() has to hide the dialog itself.
void FormNewFolder::reject()
{
}

void FormNewFolder::closeEvent(QCloseEvent *event)
{
    // Closing by the title bar creates nothing; the name stays for next time.
    Label2->setCaption(QString());
    event->accept();
    // Hiding ends the exec() in showModal(), which then returns to the opener.
    hide();
}

// Shows the reason in the red message line and returns the focus to the name, which stays as typed
// for correction.
void FormNewFolder::refuse(const QString &message)
{
    Label2->setCaption(message);
    nomdossier->setFocus();
}

void FormNewFolder::Command1_Click()
{
    const QString shown = m_form2.Dir2->path();
    if (m_creation.isValid()) {
        // The last one still waits for its share.
        refuse(FileFailures::silentShare(shown));
        return;
    }
    if (nomdossier->text().isEmpty()) {
        refuse(EmptyNameText);
        return;
    }

    // Steps 2, 3 and 5, in their order, on a worker of the folder's volume:
    // over at once when its share answers at once, else taken up when it answers.
    const QString name = nomdossier->text();
    m_creation = FileWorkers::ask(shown, [shown, name] {
        Creation made;
        // Joined as typed: at the root "/" this gives "//name", which the
        // system still reads as a folder of the root; a "/" in the name goes deeper.
        try {
            made.joined = FileSystem::getFolder(shown) + QLatin1Char('/') + name;
        } catch (const std::exception &) {
            // The folder shown in the list has gone or cannot be read.
            return made;
        }
        if (FileSystem::folderExists(made.joined)) {
            made.outcome = Creation::Exists;
            return made;
        }
        try {
            FileSystem::createFolder(made.joined);
            made.outcome = Creation::Made;
        } catch (const std::exception &) {
        }
        return made;
    });
    if (m_creation.wait()) {
        created();
        return;
    }
    m_creation.whenAnswered(this, [this] { created(); });
    m_creation.whenSilent(this, [this, shown] {
        if (isVisible()) {
            refuse(FileFailures::silentShare(shown));
        }
    });
}

void FormNewFolder::created()
{
    const Creation made = FileWorkers::Call<Creation>(std::move(m_creation)).take();
    // Answered late, after the dialog was left: nothing more is said, and the list is not moved.
    const bool waited = isVisible();
    if (made.outcome != Creation::Made) {
        if (waited) {
            refuse(made.outcome == Creation::Exists ? ExistsText : InvalidText);
        }
        return;
    }
    Label2->setCaption(QString());
    hide();
    try {
        m_form2.Dir2->refresh();
        if (waited) {
            m_form2.Dir2->setPath(made.joined);
        }
    } catch (const std::exception &) {
        // The folder exists and the dialog is closed; the list stays where it
        // was, and the user can open the new folder there.
    }
}

void FormNewFolder::Command2_Click()
{
    Label2->setCaption(QString());
    nomdossier->clear();
    hide();
}
