#pragma once

#include <QDialog>

#include "platform/files/file_workers.h"

class Form2;
class Label;
class QCloseEvent;
class QLineEdit;
class QPushButton;

// The new folder dialog: creates a folder inside the one open in the
// destination dialog's directory list and opens the list on it. It exists
// once per run and is closed by hiding it; the typed name stays.
class FormNewFolder : public QDialog
{
    Q_OBJECT

public:
    explicit FormNewFolder(Form2 &form2);
    ~FormNewFolder() override;

    // Shows the dialog modally, focus in the name, and returns once it has been hidden.
    void showModal();

    // Escape does not close the dialog.
    void reject() override;

    QLineEdit *nomdossier;
    QPushButton *Command1;
    QPushButton *Command2;
    Label *Label1;
    Label *Label2;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Command1_Click();
    void Command2_Click();
    void refuse(const QString &message);
    // What steps 2, 3 and 5 gave: the joined path, and whether the folder was made.
    struct Creation
    {
        enum Outcome { Invalid, Exists, Made };
        Outcome outcome = Invalid;
        QString joined;
    };
    // The steps after the creation, now or when its share answers.
    void created();

    Form2 &m_form2;
    // The creation whose share has not answered yet.
    FileWorkers::Call<Creation> m_creation;
};
