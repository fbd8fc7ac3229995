/*
 * Translates between the panes' drags and Qt's mime data, then decides what the card pane does
 * with them. ReadDragCarries turns a data object into a DragCarries; CardAcceptsDrag answers the
 * enter from it, and CardDropRequest the drop. Both look at the online owner before the files, so
 * the two agree on what a drag is.
 */
#include "app/DragFormats.h"

#include <QMimeData>
#include <QUrl>

#include "archive/SaveSource.h"

QByteArray MakeOwnerBlock(uint32_t owner) {
    QByteArray block(4, '\0');
    // Lowest byte first, whatever the machine's own order: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        block[i] = char((owner >> (8 * i)) & 0xFFu);
    return block;
}

uint32_t ReadOwnerBlock(const QByteArray& block) {
    if (block.size() != 4)
        return 0;
    uint32_t value = 0;
    // The step through uint8_t matters where char is signed: byte 0x80 would otherwise widen to
    // 0xFFFFFF80 and set every higher bit of the handle.
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(block[i])) << (8 * i);
    return value;
}

std::unique_ptr<QMimeData> MakeDragData(const QString& format, uint32_t owner, const std::string& file) {
    return MakeDragData(format, owner, file.empty() ? std::vector<std::string>{} : std::vector<std::string>{file});
}

std::unique_ptr<QMimeData> MakeDragData(const QString& format, uint32_t owner, const std::vector<std::string>& files) {
    auto data = std::make_unique<QMimeData>();
    data->setData(format, MakeOwnerBlock(owner));
    QList<QUrl> urls;
    for (const std::string& file : files)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file)));
    if (!urls.isEmpty())
        data->setUrls(urls);
    return data;
}

bool IsOneSaveFile(const std::vector<std::string>& files) {
    if (files.size() != 1)
        return false;
    const SaveSource source = ReadSaveSource(files.front());
    return !source.isFolder && (source.exact || source.refusal == SaveSourceRefusal::NotReadable);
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
            // One URL that is not local drops the whole list: files is still unset here, while the
            // owners read above are kept.
            if (!url.isLocalFile())
                return carries;
            files.push_back(url.toLocalFile().toStdString());
        }
        carries.files = std::move(files);
    }
    return carries;
}

bool CardAcceptsDrag(const DragCarries& data, uint32_t owner) {
    // An online drag is judged by its owner alone. A malformed block reads as 0, so an owner of 0
    // must not count as a match.
    if (data.onlineOwner)
        return owner != 0 && *data.onlineOwner == owner;
    return data.files && !data.files->empty();
}

DropRequest CardDropRequest(const DragCarries& data) {
    DropRequest request;
    request.destination = PaneKind::Memcard;
    // With neither an online owner nor files, kind keeps its default None and the source says
    // nothing.
    if (data.onlineOwner) {
        request.kind = DropRequest::Transfer;
        request.source = PaneKind::Online;
    } else if (data.files && !data.files->empty()) {
        request.fromPcDatabase = data.pcDatabaseOwner.has_value();
        request.source = request.fromPcDatabase ? PaneKind::PcDatabase : PaneKind::File;
        if (IsOneSaveFile(*data.files)) {
            request.kind = DropRequest::FileTransfer;
            request.path = data.files->front();
        } else {
            request.kind = DropRequest::FilesTransfer;
            request.files = *data.files;
        }
    }
    return request;
}
