#pragma once

#include <QDialog>
#include <memory>

class DirList;
class DriveList;
class FormNewFolder;
class Label;
class QPushButton;

// The destination folder dialog. It exists once per run, is closed by hiding
// it, and keeps its drive and folder between openings.
class Form2 : public QDialog
{
    Q_OBJECT

public:
    // destination: the main window's Label1, which "VALIDER" writes.
    explicit Form2(Label &destination);
    ~Form2() override;

    // Shows the dialog modally and returns once it has been hidden.
    void showModal();

    // The new folder dialog, created at its first use.
    FormNewFolder &formNewFolder();

    DriveList *Drive2;
    DirList *Dir2;
    QPushButton *Command1;
    QPushButton *Command2;
    QPushButton *Command3;

signals:
    // "VALIDER" wrote a folder into the destination label.
    void destinationChosen();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Drive2_Change();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    Label &m_destination;
    std::unique_ptr<FormNewFolder> m_formNewFolder;
    bool m_shown = false;
};
