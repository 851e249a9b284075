#pragma once

#include <QWidget>
#include <memory>

#include "platform/files/file_copy.h"
#include "platform/files/file_system.h"
#include "platform/files/file_workers.h"
#include "platform/media/media_engine.h"

class CommandButton;
class DirList;
class DriveList;
class FileList;
class Form2;
class Form3Formats;
class Label;
class MediaPlayer;
class QCheckBox;
class QFrame;
class QGroupBox;

// The main window: browsing lists, the player, the options and the buttons.
// Its state lives in its controls; the routines read them when they run.
class form1 : public QWidget
{
    Q_OBJECT

public:
    // The player plays through an engine that engines makes.
    explicit form1(const MediaEngineFactory &engines);
    ~form1() override;

    // Runs the window's start-up: title, lists, question, focus.
    void load();

    // The dialogs, each created at its first use and kept for the run.
    Form2 &form2();
    Form3Formats &form3Formats();

    DriveList *Drive1;
    DirList *Dir1;
    MediaPlayer *WindowsMediaPlayer1;
    QGroupBox *Frame1;
    Label *Label4;
    QFrame *Line1;
    QCheckBox *CheckReplay;
    QCheckBox *CheckCouper;
    QCheckBox *CheckDeleteDroit;
    QCheckBox *CheckConfirm;
    QCheckBox *CheckWav;
    QCheckBox *CheckMp3;
    QCheckBox *CheckWma;
    CommandButton *Command6;
    QCheckBox *CheckAutoreplay;
    Label *Picture1;
    FileList *File1;
    QGroupBox *Frame4;
    Label *Label2;
    QGroupBox *Frame2;
    Label *Label1;
    CommandButton *Command3;
    CommandButton *Command5;
    CommandButton *Command2;
    CommandButton *Command4;
    CommandButton *Command7;
    CommandButton *Command1;
    Label *Label3;

    static const QString NoDestination;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls(const MediaEngineFactory &engines);
    void connectHandlers();

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Command5_Click();
    void Command6_Click();
    void Command7_Click();
    void Drive1_Change();
    void Dir1_Change();
    void CheckWav_Click();
    void CheckMp3_Click();
    void CheckWma_Click();
    void File1_Click();
    void File1_DblClick();
    void File1_KeyPress(int keyAscii);
    void File1_MouseDown(int button, int shift, int x, int y);
    // A folder read past the workers' bound: more entries came, or it
    // turned out unreadable, or its share has been silent for a while.
    void File1_Listed();
    void listRefused(const QString &why);
    // The file previewed while its share had not answered: it came, or it is still silent.
    void WindowsMediaPlayer1_FileOpened();
    void WindowsMediaPlayer1_FileSilent();

    void UpdateFileFilter();
    void PreviewSelectedFile();
    void CopySelectedFile();
    void DeleteSelectedFile();

    QString SelectedFilePath() const;
    // The preview's length of the file, or false once it has said why there is none.
    bool previewedLength(const QString &path, qint64 *length);
    // The status line of a file previewed whose share has not answered yet.
    static QString waitedText(const QString &path);
    void setStatus(quint32 color, const QString &text);
    void showDestinationDialog();
    bool openFolder(const QString &path);
    void keepListsTogether();

    // The volume the destination folder was on when it was chosen: a copy
    // never goes to that folder on another volume (a stick pulled out leaves
    // its bare mount point behind).
    struct ChosenDestination
    {
        QString folder;
        FileSystem::Volume volume;
    };
    FileSystem::Volume destinationVolume() const;

    // A copy the disks take long over goes on while the window answers; these finish it.
    void copyProgressed(qint64 done, qint64 total);
    void copyFinished(const QString &failure);
    // Steps 5 to 7 once the destination has been looked at, now or when its share answers.
    void copyChecked(const QString &source, const QString &destination);
    // A copy or deletion under way refuses another one, with its text.
    bool refusedWhileBusy(const QString &copying);

    // The deletion's steps from the removal on: now, or when a share answers.
    void removeSelectedFile(const QString &path, bool forGood);
    void selectedFileRemoved(const QString &path, bool forGood);
    void deletionFailed();

    ChosenDestination m_chosenDestination;
    FileWorkers::Call<FileSystem::Volume> m_destinationVolume;
    FileCopy m_copy;
    // The look for the copy's name in the destination folder, while its share has not answered.
    FileWorkers::Call<bool> m_copyCheck;
    // The file the copy takes.
    QString m_copySource;
    // The deletion whose share has not answered yet.
    FileWorkers::Call<FileSystem::Trashing> m_removal;
    std::unique_ptr<Form2> m_form2;
    std::unique_ptr<Form3Formats> m_form3Formats;
};
