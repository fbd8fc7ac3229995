#pragma once
// The drag-and-drop payloads of the panes: three private formats, each an owner block naming the
// main window that started the drag, and the standard file list (text/uri-list) that the PC
// database pane adds so that a file manager can copy the archive.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pcdb/PcDatabasePane.h"

class QMimeData;

namespace DragFormat {
inline const QString Memcard = QStringLiteral("XBoxMemcardFile");
inline const QString PcDatabase = QStringLiteral("XBoxPCDatabaseFile");
inline const QString Online = QStringLiteral("XBoxOnlineFile");
} // namespace DragFormat

// Exactly 4 bytes: the owner's handle, little-endian.
QByteArray MakeOwnerBlock(uint32_t owner);
// The handle of a 4-byte block; 0 (no main window has it) for a block of any other size.
uint32_t ReadOwnerBlock(const QByteArray& block);

// A new data object offering `format`'s owner block, and for the PC database the archives' paths.
std::unique_ptr<QMimeData> MakeDragData(const QString& format, uint32_t owner, const std::string& file = {});
std::unique_ptr<QMimeData> MakeDragData(const QString& format, uint32_t owner, const std::vector<std::string>& files);

// One file that is one save archive as it always was (or no save at all: its import says why);
// anything else dropped (several files, a folder, an archive of many saves) goes as a batch.
bool IsOneSaveFile(const std::vector<std::string>& files);

// What a data object carries. The file list holds the local paths of its file URLs; it is left
// out when the data holds no URL list or a URL that is not a local file.
DragCarries ReadDragCarries(const QMimeData* data);

// The memory-card pane's rules. Enter: an online save from this window, or files.
bool CardAcceptsDrag(const DragCarries& data, uint32_t owner);

// What a drop asks of the main window.
struct DropRequest {
    enum Kind { None, Transfer, FileTransfer, FilesTransfer } kind = None;
    PaneKind destination = PaneKind::Memcard;
    PaneKind source = PaneKind::Memcard;
    std::string path;
    std::vector<std::string> files; // FilesTransfer
    bool fromPcDatabase = false;
};
// The card pane's drop: an online save, one save file, else the batch of every file.
DropRequest CardDropRequest(const DragCarries& data);
