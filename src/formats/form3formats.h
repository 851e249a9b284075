#pragma once

#include <QDialog>
#include <array>

class Label;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QPushButton;

// The extra formats dialog: ten format boxes the main window's filter reads.
// It exists once per run, is closed by hiding it and keeps the boxes as left.
class Form3Formats : public QDialog
{
    Q_OBJECT

public:
    // Built hidden, all ten boxes off.
    Form3Formats();
    ~Form3Formats() override;

    // Shows the dialog modally and returns once it has been hidden.
    void showModal();

    // There is no cancel: Escape does nothing.
    void reject() override;

    Label *Label1;
    QPushButton *Command1;
    QPushButton *Command2;
    QPushButton *Command3;
    QGroupBox *Frame1;
    QCheckBox *CheckAiff;
    QCheckBox *CheckAif;
    QCheckBox *CheckAu;
    QCheckBox *CheckOgg;
    QCheckBox *CheckMid;
    QGroupBox *Frame2;
    QCheckBox *CheckAvi;
    QCheckBox *CheckMpg;
    QCheckBox *CheckMpeg;
    QCheckBox *CheckWmv;
    QCheckBox *CheckDivx;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void setAllBoxes(bool checked);

    // The ten boxes, audio then video, in the order "Tous" and "Aucun" set them.
    std::array<QCheckBox *, 10> m_boxes{};
};
