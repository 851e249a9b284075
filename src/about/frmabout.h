#pragma once

#include <QDialog>

class Label;
class QFrame;
class QLabel;
class QPushButton;
class QTextBrowser;

// The About box. The opener builds it on the stack for each opening and calls
// showModal(); OK, Enter, Escape or the close box end the showing.
class frmAbout : public QDialog
{
    Q_OBJECT

public:
    frmAbout();
    ~frmAbout() override;

    // Shows the box modally, focus on OK, and returns once it has been closed.
    void showModal();

    // Escape and the close box press OK.
    void reject() override;

    QTextBrowser *RichTextBox1;
    QLabel *picIcon;
    QPushButton *cmdOK;
    QFrame *Line1_1;
    Label *lblTitle;
    QFrame *Line1_0;
    Label *lblVersion;
    Label *lblDisclaimer;

private:
    void Form_Load();
    void cmdOK_Click();
};
