#pragma once

#include "support/decoder_watch.h"

#include <QString>
#include <QStringList>
#include <memory>

class FileList;
class form1;

// The real main window, started in a folder as a user would start it, with
// the start-up question answered No, and given the moment a user takes before
// the first click: its decoder process is up. Its engine is watch's.
std::unique_ptr<form1> startMainWindow(const QString &workingFolder, DecoderWatch &watch = DecoderWatch::shared());
// The same up to the question answered: the window as the user first sees
// it, its decoder process perhaps not up yet.
std::unique_ptr<form1> showMainWindow(const QString &workingFolder, DecoderWatch &watch = DecoderWatch::shared());

// Every format box on, as the user does it: the "+" button's dialog, "Tous", "VALIDER".
void showAllFormats(form1 &window);

// Writes a file of the given size (sparse past the first bytes when large).
bool writeFileOfSize(const QString &path, qint64 size);

// Selects an entry of the main window's file list as the user would with the
// mouse: a click on the entry; a double click is press, release, double click, release.
void clickEntry(form1 &window, int row, int button = 1);
void doubleClickEntry(form1 &window, int row, int button = 1);

// The names a file list shows, in its order; the row of one of them, or -1.
QStringList listedNames(const FileList &list);
int rowOf(const FileList &list, const QString &name);
