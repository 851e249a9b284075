/*
 * Drives the real main window for tests through its own controls and dialogs. showMainWindow
 * builds and loads the window on the engines of a DecoderWatch, and startMainWindow adds the wait
 * for the decoder. The other helpers act on that window's file list or read a list back by row,
 * while writeFileOfSize makes files to list.
 */
#include "support/main_window_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "main_window/form1.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/file_list.h"
#include "support/modal.h"

std::unique_ptr<form1> showMainWindow(const QString &workingFolder, DecoderWatch &watch)
{
    // This changes the folder of the whole process, and it stays changed after the return.
    QDir::setCurrent(workingFolder);
    auto window = std::make_unique<form1>(watch.engines());
    // Set up before load(), because the question's modal loop would otherwise hold up this
    // function with nothing to answer it.
    ModalAnswer question(QStringLiteral("Définir un répertoire de destination"),
                         [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window->load();
    return window;
}

std::unique_ptr<form1> startMainWindow(const QString &workingFolder, DecoderWatch &watch)
{
    std::unique_ptr<form1> window = showMainWindow(workingFolder, watch);
    watch.prepareAndWait();
    return window;
}

void showAllFormats(form1 &window)
{
    ModalAnswer dialog(QStringLiteral("Formats à afficher"), [](QWidget *formats) {
        pressButton(formats, QStringLiteral("Tous"));
        pressButton(formats, QStringLiteral("VALIDER"));
    });
    QTest::mouseClick(window.Command6, Qt::LeftButton);
}

bool writeFileOfSize(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // At most 4096 bytes are really written; for a size of 10000, resize then extends the file
    // from 4096 to 10000.
    const qint64 head = qMin<qint64>(size, 4096);
    file.write(QByteArray(int(head), 'q'));
    return size <= head || file.resize(size);
}

static QPoint entryCentre(form1 &window, int row)
{
    // visualRect is in viewport coordinates, which is why the clicks go to the viewport and not to
    // the list itself.
    return window.File1->visualRect(window.File1->model()->index(row, 0)).center();
}

static Qt::MouseButton qtButton(int button)
{
    // 2 is right and 4 is middle; any other number counts as left.
    return button == 2 ? Qt::RightButton : button == 4 ? Qt::MiddleButton : Qt::LeftButton;
}

void clickEntry(form1 &window, int row, int button)
{
    QTest::mouseClick(window.File1->viewport(), qtButton(button), {}, entryCentre(window, row));
}

void doubleClickEntry(form1 &window, int row, int button)
{
    // What a window system delivers for a double click: the second press comes as the double click.
    QWidget *viewport = window.File1->viewport();
    // Worked out once, so all four events land on the same point even if the list reacts to the
    // first press.
    const QPoint at = entryCentre(window, row);
    QTest::mousePress(viewport, qtButton(button), {}, at);
    QTest::mouseRelease(viewport, qtButton(button), {}, at);
    QTest::mouseDClick(viewport, qtButton(button), {}, at);
    QTest::mouseRelease(viewport, qtButton(button), {}, at);
}

QStringList listedNames(const FileList &list)
{
    QStringList names;
    for (qint64 i = 0; i < list.listCount(); ++i) {
        names << list.list(i);
    }
    return names;
}

int rowOf(const FileList &list, const QString &name)
{
    // With duplicate names the first row wins.
    for (qint64 i = 0; i < list.listCount(); ++i) {
        if (list.list(i) == name) {
            return int(i);
        }
    }
    return -1;
}
