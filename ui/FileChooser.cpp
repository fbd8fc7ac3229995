/*
 * Asks the user for a file or folder and remembers, per outermost window, where the last answer
 * came from. A request first has its start moved to the remembered folder, then goes to the
 * installed hook or to Qt's dialog. A non-empty answer may gain a suffix and updates the memory;
 * an empty one changes nothing. The hook is one shared, unlocked function object.
 */
#include "ui/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QVariant>
#include <QWidget>

namespace {
FileChooserHook& Hook() {
    static FileChooserHook hook;
    return hook;
}

constexpr const char* kLastFolder = "pendrelLastChosenFolder";

// The outermost window above `parent` keeps the folder its last choice came from: the program's
// window for every dialog it opens.
QWidget* Keeper(QWidget* parent) {
    // A null parent gives null, and then no folder is looked up or stored.
    while (parent && parent->parentWidget())
        parent = parent->parentWidget();
    return parent;
}

// For a save, the proposed file name survives the move: start "/a/card.img" with last folder "/b"
// becomes "/b/card.img". A start that is an existing directory, or another kind of choice, is
// replaced by the folder itself.
FileChoice InLastFolder(QWidget* keeper, FileChoice choice) {
    const QString folder = keeper ? keeper->property(kLastFolder).toString() : QString();
    if (folder.isEmpty())
        return choice;
    if (choice.kind == FileChoiceKind::SaveFile && !choice.start.isEmpty() && !QFileInfo(choice.start).isDir())
        choice.start = QDir(folder).filePath(QFileInfo(choice.start).fileName());
    else
        choice.start = folder;
    return choice;
}

QString Asked(QWidget* parent, const FileChoice& choice) {
    if (Hook())
        return Hook()(choice);
    // Qt's own dialog: the same on every desktop, and a window manager can drive it.
    const QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
    switch (choice.kind) {
    case FileChoiceKind::ExistingFolder:
        return QFileDialog::getExistingDirectory(parent, choice.title, choice.start,
                                                 options | QFileDialog::ShowDirsOnly);
    case FileChoiceKind::OpenFile:
        return QFileDialog::getOpenFileName(parent, choice.title, choice.start, choice.filter, nullptr, options);
    case FileChoiceKind::SaveFile:
        return QFileDialog::getSaveFileName(parent, choice.title, choice.start, choice.filter, nullptr, options);
    }
    return {};
}
} // namespace

FileChooserHook SetFileChooserHook(FileChooserHook hook) {
    FileChooserHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

QString ChooseFile(QWidget* parent, const FileChoice& choice) {
    QWidget* keeper = Keeper(parent);
    QString chosen = Asked(parent, InLastFolder(keeper, choice));
    if (chosen.isEmpty())
        return chosen;
    const QFileInfo info(chosen);
    // Only a name with no suffix at all is extended: "card" with suffix "img" becomes "card.img",
    // while "card.bin" stays.
    if (choice.kind == FileChoiceKind::SaveFile && !choice.suffix.isEmpty() && info.suffix().isEmpty())
        chosen += QLatin1Char('.') + choice.suffix;
    // A chosen folder is remembered itself, a chosen file by the folder holding it.
    if (keeper)
        keeper->setProperty(kLastFolder, choice.kind == FileChoiceKind::ExistingFolder ? info.absoluteFilePath()
                                                                                       : info.absolutePath());
    return chosen;
}
