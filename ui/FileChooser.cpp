/*
 * Asks for a path either through an installed hook or through Qt's modal dialogs.
 * SetFileChooserHook and ChooseFile share the one function object held by Hook(), and it is
 * consulted on every request, so a change takes effect with the next one.
 */
#include "ui/FileChooser.h"

#include <QFileDialog>

namespace {
FileChooserHook& Hook() {
    // Made on first use, so it is ready even for a caller that runs during static initialisation.
    static FileChooserHook hook;
    return hook;
}
} // namespace

FileChooserHook SetFileChooserHook(FileChooserHook hook) {
    FileChooserHook previous = std::move(Hook());
    Hook() = std::move(hook);
    return previous;
}

QString ChooseFile(QWidget* parent, const FileChoice& choice) {
    // The hook gets the choice but not the parent, and its answer is returned unchecked.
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
