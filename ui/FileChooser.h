#pragma once
// The file and folder choosers of the program's dialogs and menus, in one place so that tests
// (and a desktop without a portal) can answer them. Every chooser of a window (and of the dialogs
// it opens) opens in the folder its last one chose from (the start's own before any), so that a
// user finds his files again.

#include <QString>

#include <functional>

class QWidget;

enum class FileChoiceKind { ExistingFolder, OpenFile, SaveFile };

struct FileChoice {
    FileChoiceKind kind = FileChoiceKind::OpenFile;
    QString title;
    QString start;  // the folder or file to start in; a file's name is kept in the last folder used
    QString filter; // e.g. "Card images (*.img *.bin);;All files (*)"
    QString suffix; // SaveFile: added to a chosen name that has none (e.g. "img")
};

// The chosen path, or empty when the user cancelled.
QString ChooseFile(QWidget* parent, const FileChoice& choice);

// Answers every chooser instead of the desktop's (empty function: the desktop again); returns
// the previous answerer. It sees the choice as the desktop's would, started in the last folder.
using FileChooserHook = std::function<QString(const FileChoice&)>;
FileChooserHook SetFileChooserHook(FileChooserHook hook);
