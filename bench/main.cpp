/*
 * Picks one measure from the first argument and returns its result as the exit code. Start-up
 * children branch off before any QApplication exists; everything else shares one prepared
 * application. The report and the other child commands are matched by their own argument counts
 * first, and what remains must be a command with one output path.
 */
#include "bench.h"

#include <QApplication>
#include <QTextStream>

#include "app/startup.h"
#include "x_window.h"

namespace {

// Exit code 2 tells a wrong call from a measure that ran and failed with 1.
int usage()
{
    QTextStream(stderr) << "usage: quivane_bench latency|overview|burst|listing|copy|share|startup|memory OUT.json\n"
                           "       quivane_bench report IN_FOLDER OUT_FOLDER\n"
                           "bench/run.sh runs them all with a private sound server.\n";
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Read from the raw arguments, before Qt has removed its own options, so the command must come
    // first.
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == u"child-form1" || command == u"child-minimal") {
        // Started by the start-up measure: nothing may run before its own clock.
        return runStartupChild(command);
    }
    QApplication app(argc, argv);
    Startup::prepareApplication(app);
    // A measure may close its last window without ending the application.
    app.setQuitOnLastWindowClosed(false);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 4 && command == u"report") {
        return runReport(arguments[2], arguments[3]);
    }
    if (arguments.size() == 4 && command == u"child-xwindow") {
        return runXWindowChild(arguments[2], arguments[3].split(u',', Qt::SkipEmptyParts));
    }
    // runMemory starts this one; any last word but "settle", such as its "at-once", means no
    // settling.
    if (arguments.size() == 6 && command == u"child-memory") {
        return runMemoryChild(arguments[2], arguments[3], arguments[4].toInt(), arguments[5] == u"settle");
    }
    // The program name counts too: name, command and output path make 3.
    if (arguments.size() != 3) {
        return usage();
    }
    const QString out = arguments[2];
    if (command == u"latency") {
        return runLatency(out);
    }
    if (command == u"overview") {
        return runOverview(out);
    }
    if (command == u"burst") {
        return runBurst(out);
    }
    if (command == u"listing") {
        return runListing(out);
    }
    if (command == u"copy") {
        return runCopy(out);
    }
    if (command == u"share") {
        return runShare(out);
    }
    if (command == u"startup") {
        return runStartup(out);
    }
    if (command == u"memory") {
        return runMemory(out);
    }
    return usage();
}
