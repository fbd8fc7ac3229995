/*
 * Packs a drag's owner and file into mime data, reads them back, and decides what the card pane
 * does with the result. ReadDragCarries turns the data into optional fields, and CardAcceptsDrag
 * and CardDropRequest work on these fields alone. In both, an online save goes before a file list.
 */
#include "app/DragFormats.h"

#include <QMimeData>
#include <QUrl>

QByteArray MakeOwnerBlock(uint32_t owner) {
    QByteArray block(4, '\0');
    // The lowest byte goes first whatever the machine's byte order: 0x12345678 becomes 78 56 34
    // 12.
    for (int i = 0; i < 4; ++i)
        block[i] = char((owner >> (8 * i)) & 0xFFu);
    return block;
}

uint32_t ReadOwnerBlock(const QByteArray& block) {
    if (block.size() != 4)
        return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(block[i])) << (8 * i);
    return value;
}

std::unique_ptr<QMimeData> MakeDragData(const QString& format, uint32_t owner, const std::string& file) {
    auto data = std::make_unique<QMimeData>();
    data->setData(format, MakeOwnerBlock(owner));
    if (!file.empty())
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    return data;
}

DragCarries ReadDragCarries(const QMimeData* data) {
    DragCarries carries;
    if (!data)
        return carries;
    if (data->hasFormat(DragFormat::Memcard))
        carries.memcardOwner = ReadOwnerBlock(data->data(DragFormat::Memcard));
    if (data->hasFormat(DragFormat::PcDatabase))
        carries.pcDatabaseOwner = ReadOwnerBlock(data->data(DragFormat::PcDatabase));
    if (data->hasFormat(DragFormat::Online))
        carries.onlineOwner = ReadOwnerBlock(data->data(DragFormat::Online));
    if (data->hasUrls()) {
        std::vector<std::string> files;
        for (const QUrl& url : data->urls()) {
            // One URL that is not local leaves the whole file list unset, so a mixed drag is never
            // taken for its local part.
            if (!url.isLocalFile())
                return carries;
            files.push_back(url.toLocalFile().toStdString());
        }
        carries.files = std::move(files);
    }
    return carries;
}

namespace {
bool OneFile(const DragCarries& data) {
    return data.files && data.files->size() == 1;
}
} // namespace

bool CardAcceptsDrag(const DragCarries& data, uint32_t owner) {
    // Owner 0 is refused because a block of the wrong size also reads as 0 and would otherwise
    // match.
    if (data.onlineOwner)
        return owner != 0 && *data.onlineOwner == owner;
    return OneFile(data);
}

DropRequest CardDropRequest(const DragCarries& data) {
    DropRequest request;
    request.destination = PaneKind::Memcard;
    if (data.onlineOwner) {
        request.kind = DropRequest::Transfer;
        request.source = PaneKind::Online;
    } else if (OneFile(data)) {
        request.kind = DropRequest::FileTransfer;
        request.path = data.files->front();
        // A drag from the PC database also arrives as one file; its owner block is what tells it
        // from a file manager's.
        request.fromPcDatabase = data.pcDatabaseOwner.has_value();
        request.source = request.fromPcDatabase ? PaneKind::PcDatabase : PaneKind::File;
    }
    return request;
}
