// Another program's window that files are dropped on, for the drag tests.
// Usage: drop_target X Y WIDTH HEIGHT
// Shows a window there that accepts any drag with URLs and writes, one line each:
//   ready     once the window is on screen;
//   over      each time a drag over it has been answered (accepted);
//   {"action":"copy","possible":["copy"],"uris":[...],"gnome":"..."}  at the drop,
// then exits 0. The JSON gives the action proposed, the actions offered, the
// URIs and GNOME's list of copied files as they came. Exits 1 after five
// minutes without a drop.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {
void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString actionName(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction:
        return QStringLiteral("copy");
    case Qt::MoveAction:
        return QStringLiteral("move");
    case Qt::LinkAction:
        return QStringLiteral("link");
    default:
        return QStringLiteral("ignore");
    }
}

class DropTarget : public QWidget
{
public:
    DropTarget()
    {
        setAcceptDrops(true);
        setWindowTitle(QStringLiteral("drop target"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Qt::darkCyan);
        if (!m_shown) {
            m_shown = true;
            say("ready");
        }
    }

    void dragEnterEvent(QDragEnterEvent *event) override { answer(event); }
    void dragMoveEvent(QDragMoveEvent *event) override { answer(event); }

    void dropEvent(QDropEvent *event) override
    {
        event->acceptProposedAction();
        QJsonArray possible;
        for (Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction, Qt::LinkAction}) {
            if (event->possibleActions() & action) {
                possible.append(actionName(action));
            }
        }
        QJsonArray uris;
        for (const QUrl &url : event->mimeData()->urls()) {
            uris.append(url.toString());
        }
        const QJsonObject drop{
            {QStringLiteral("action"), actionName(event->proposedAction())},
            {QStringLiteral("possible"), possible},
            {QStringLiteral("uris"), uris},
            {QStringLiteral("gnome"),
             QString::fromUtf8(event->mimeData()->data(QStringLiteral("x-special/gnome-copied-files")))}};
        say(QJsonDocument(drop).toJson(QJsonDocument::Compact));
        // After the drop has been answered.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    void answer(QDragMoveEvent *event)
    {
        if (!event->mimeData()->hasUrls()) {
            return;
        }
        event->acceptProposedAction();
        // Told once the answer has gone back to the source, on the next turn of the loop.
        QTimer::singleShot(0, this, [] { say("over"); });
    }

    bool m_shown = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fputs("usage: drop_target X Y WIDTH HEIGHT\n", stderr);
        return 2;
    }
    DropTarget target;
    target.setGeometry(args.at(1).toInt(), args.at(2).toInt(), args.at(3).toInt(), args.at(4).toInt());
    target.show();
    QTimer::singleShot(5 * 60 * 1000, &app, [] {
        say("timeout");
        QCoreApplication::exit(1);
    });
    return app.exec();
}
