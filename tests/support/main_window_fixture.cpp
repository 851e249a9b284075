#include "support/main_window_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include "main_window/form1.h"
#include "platform/file_list.h"
#include "support/modal.h"

std::unique_ptr<form1> startMainWindow(const QString &workingFolder)
{
    QDir::setCurrent(workingFolder);
    auto window = std::make_unique<form1>();
    ModalAnswer question(QStringLiteral("Définir un répertoire de destination"),
                         [](QWidget *box) { pressButton(box, QStringLiteral("Non")); });
    window->load();
    return window;
}

bool writeFileOfSize(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const qint64 head = qMin<qint64>(size, 4096);
    file.write(QByteArray(int(head), 'q'));
    return size <= head || file.resize(size);
}

static QPoint entryCentre(form1 &window, int row)
{
    return window.File1->visualRect(window.File1->model()->index(row, 0)).center();
}

void clickEntry(form1 &window, int row, int button)
{
    const Qt::MouseButton qtButton = button == 2 ? Qt::RightButton : button == 4 ? Qt::MiddleButton : Qt::LeftButton;
    QTest::mouseClick(window.File1->viewport(), qtButton, {}, entryCentre(window, row));
}

void doubleClickEntry(form1 &window, int row)
{
    QTest::mouseDClick(window.File1->viewport(), Qt::LeftButton, {}, entryCentre(window, row));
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
    for (qint64 i = 0; i < list.listCount(); ++i) {
        if (list.list(i) == name) {
            return int(i);
        }
    }
    return -1;
}
