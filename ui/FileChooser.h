#pragma once
// The file and folder choosers of the program's dialogs and menus, in one place so that tests
// (and a desktop without a portal) can answer them.

#include <QString>

#include <functional>

class QWidget;

enum class FileChoiceKind { ExistingFolder, OpenFile, SaveFile };

struct FileChoice {
    FileChoiceKind kind = FileChoiceKind::OpenFile;
    QString title;
    QString start;  // the folder or file to start in
    QString filter; // e.g. "Card images (*.img *.bin);;All files (*)"
};

// The chosen path, or empty when the user cancelled.
QString ChooseFile(QWidget* parent, const FileChoice& choice);

// Answers every chooser instead of the desktop's (empty function: the desktop again); returns
// the previous answerer.
using FileChooserHook = std::function<QString(const FileChoice&)>;
FileChooserHook SetFileChooserHook(FileChooserHook hook);
