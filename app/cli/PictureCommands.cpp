// pendrel-cli card picture, archive picture: a title's or a save's picture as a PNG file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/CliCommands.h"
#include "app/cli/CliConsole.h"
#include "archive/ArchiveReader.h"
#include "archive/AtomicFile.h"
#include "archive/SaveArchive.h"
#include "base/AsciiCase.h"
#include "base/MessageRoutine.h"
#include "card/CardService.h"
#include "fatx/FatXFilesystem.h"
#include "picture/PictureFiles.h"
#include "picture/PngWriter.h"
#include "picture/Xpr0Picture.h"
#include "settings/UserSettings.h"
#include "usb/CardStack.h"
#include "usb/EmulatedAdapter.h"

namespace {
const char* const kCardPictureHelp =
    "  picture TITLE [SAVE] OUT.png [--yes]\n"
    "                            the title's picture, or the save's, as a PNG file at its own size\n";
const char* const kCardPictureUsage =
    "usage: pendrel-cli [--image FILE] card picture TITLE [SAVE] OUT.png [--yes]\n"
    "  Writes the title's picture (titleimage.xbx), or the save's (saveimage.xbx), as a PNG file at\n"
    "  the texture's own size with its alpha. Exit 1 and no OUT.png when there is none or it cannot\n"
    "  be decoded. An OUT.png that is there is replaced only after asking (--yes answers).\n";
const char* const kArchivePictureUsage =
    "usage: pendrel-cli archive picture ARCHIVE.zip OUT.png [--title] [--yes]\n"
    "  Writes the save's picture (saveimage.xbx), or with --title its title's (titleimage.xbx), as a\n"
    "  PNG file at the texture's own size with its alpha. Exit 1 and no OUT.png when there is none\n"
    "  or it cannot be decoded. An OUT.png that is there is replaced only after asking (--yes\n"
    "  answers).\n";
const char* const kArchivePictureHelp =
    "  picture ARCHIVE.zip OUT.png [--title] [--yes]\n"
    "                                     the save's picture (or its title's) as a PNG file at its own\n"
    "                                     size\n";

// Far more than the largest texture a save carries (a 4096 x 4096 DXT5 texture is 16 MiB); a
// damaged entry may claim the whole card.
constexpr uint32_t kMaxPictureFileBytes = 32u << 20;

// Returns the exit status as well as printing, so that a caller can report and leave in one return
// statement.
int Fail(const std::string& message) {
    std::fprintf(stderr, "pendrel-cli: %s\n", message.c_str());
    return kCliFailed;
}

// A picture file's bytes, or a message why there are none.
struct PictureBytes {
    // Not set means the read failed and `error` says why. A set but empty vector is something
    // else: it goes on to the decoder.
    std::optional<std::vector<uint8_t>> bytes;
    std::string error;
};

// The folder of a title (no save) or a save on the card, by folder name (letter case ignored).
const FatXEntry* FindPictureFolder(const CardContents& contents, std::string_view title,
                                   const std::optional<std::string>& save) {
    // A matching title without the wanted save does not end the search, so a later title whose
    // name also matches is looked through too. The result points into `contents` and holds only as
    // long as that is neither changed nor destroyed.
    for (const CardTitle& t : contents.titles) {
        if (!EqualsNoCase(FatXFilesystem::GetEntryName(&t.folder), title))
            continue;
        if (!save)
            return &t.folder;
        for (const CardSave& s : t.saves)
            if (EqualsNoCase(FatXFilesystem::GetEntryName(&s.folder), *save))
                return &s.folder;
    }
    return nullptr;
}

// The picture file of a title (no save) or a save on the card, read the way the card commands
// read the card: through the card service.
PictureBytes ReadCardPictureFrom(CardStack& stack, const std::string& title,
                                 const std::optional<std::string>& save) {
    // This trial mount is made for its result: it tells a card without a volume from one that
    // cannot be read, while Refresh below has one message for any failure. The card is unmounted
    // again before the service takes it over.
    const FatXMount mounted = stack.card->Mount();
    stack.card->Unmount();
    if (mounted == FatXMount::NoVolume)
        return {std::nullopt, "the card holds no FATX volume"};
    if (mounted != FatXMount::Mounted)
        return {std::nullopt, "the card cannot be read"};

    UserSettings settings; // the service needs no user's settings to read
    // The card is moved out of `stack` here, so the code below reaches it through service.Card()
    // and not through stack.card. `settings` is declared before the service that gets its address,
    // and so outlives it.
    CardService service(std::move(stack.card), &settings);
    CardContents contents;
    if (service.Refresh(contents) != CardResult::Done)
        return {std::nullopt, "the card cannot be read"};
    const FatXEntry* folder = FindPictureFolder(contents, title, save);
    if (!folder)
        return {std::nullopt, save ? "no save " + *save + " in title " + title : "no title " + title};
    const char* name = save ? kSavePictureFile : kTitlePictureFile;
    FatXFilesystem& card = service.Card();
    PictureBytes out;
    FatXEntry file;
    // The service keeps the card mounted after its read.
    if (!card.IsMounted() && card.Mount() != FatXMount::Mounted) {
        out.error = "the card cannot be read";
    } else if (!card.FindEntry(folder, &file, name, FatXFilesystem::FilesOnly)) {
        out.error = std::string("no picture (") + name + ")";
    } else if (file.fileSize > kMaxPictureFileBytes) {
        out.error = std::string(name) + " is too large for a picture";
    } else {
        // The size comes from the directory entry and has passed the limit above before memory is
        // taken for it. ReadFile is given no length, so the buffer must hold the whole file.size
        // the entry states.
        std::vector<uint8_t> bytes(file.fileSize);
        if (card.ReadFile(&file, bytes.data()))
            out.bytes = std::move(bytes);
        else
            out.error = std::string("cannot read ") + name;
    }
    // The branches above set `out.error` instead of returning, so that the card is unmounted after
    // a failed read as well.
    card.Unmount();
    return out;
}

// Takes the same steps as ReadCardPictureFrom for an FTP drive or a folder. ReadFolderFile gets
// the size limit as an argument and gives no reason when it returns nothing, so a file that is
// absent and one that was not read both end as "no picture".
PictureBytes ReadConsolePicture(const CliGlobals& globals, const std::string& title,
                                const std::optional<std::string>& save) {
    std::string error;
    std::unique_ptr<CardService> service = OpenFtpCard(globals, error);
    if (!service)
        return {std::nullopt, error};
    CardContents contents;
    if (service->Refresh(contents, title) != CardResult::Done)
        return {std::nullopt, "the card cannot be read"};
    const FatXEntry* folder = FindPictureFolder(contents, title, save);
    if (!folder)
        return {std::nullopt, save ? "no save " + *save + " in title " + title : "no title " + title};
    const char* name = save ? kSavePictureFile : kTitlePictureFile;
    std::optional<std::vector<uint8_t>> bytes = service->ReadFolderFile(*folder, name, kMaxPictureFileBytes);
    if (!bytes)
        return {std::nullopt, std::string("no picture (") + name + ")"};
    return {std::move(bytes), {}};
}

// An FTP address or a folder in the globals comes first; the image or adapter is opened only when
// neither is given.
PictureBytes ReadCardPicture(const CliGlobals& globals, const std::string& title,
                             const std::optional<std::string>& save) {
    if (globals.ftp || globals.folder)
        return ReadConsolePicture(globals, title, save);
    CardStackOptions options = globals.StackOptions();
    options.readOnly = true;  // a picture is only read: other readers may share the image
    CardStack stack = OpenCardStack(globals.image, options);
    if (!stack)
        return {std::nullopt, stack.error};
    // Kept apart from `stack` so that the counters can be printed once the read is over, whether
    // it found a picture or not. Without an adapter there is nothing to count and no line is
    // printed.
    const std::shared_ptr<EmulatedAdapter> adapter = stack.adapter;
    PictureBytes bytes = ReadCardPictureFrom(stack, title, save);
    if (globals.busStats && adapter)
        std::fprintf(stderr, "%s\n", FormatBusStats(adapter->Counters()).c_str());
    return bytes;
}

// Validate comes first because the folder paths and the open reader used below are what it fills
// in. The entry's name is the folder's path, a slash and the file name, so a save folder "A/B"
// gives "A/B/saveimage.xbx".
PictureBytes ReadArchivePicture(const std::string& path, bool title) {
    SaveArchive archive;
    ArchiveReader open;
    if (archive.Validate(path, &open) != ArchiveResult::Valid)
        return {std::nullopt, path + " is not a save archive"};
    const char* name = title ? kTitlePictureFile : kSavePictureFile;
    const std::string entry = (title ? archive.TitleFolderPath() : archive.SaveFolderPath()) + "/" + name;
    const std::optional<size_t> index = open.Find(entry);
    if (!index)
        return {std::nullopt, std::string("no picture (") + name + ")"};
    std::optional<std::string> data = open.ReadEntry(*index);
    if (!data)
        return {std::nullopt, "cannot read " + entry};
    return {std::vector<uint8_t>(data->begin(), data->end()), {}};
}

// Decodes and writes OUT.png whole, or leaves no OUT.png. An OUT.png that is there is replaced
// only after the question (`answer`), never while another program holds it.
int WritePicture(const PictureBytes& file, const std::string& out, CliAnswer answer) {
    if (!file.bytes)
        return Fail(file.error);
    // Decoding comes before the question and the write: a picture that cannot be decoded leaves an
    // OUT.png that is there as it was, and nobody is asked about it for nothing.
    const std::optional<Picture> picture = DecodeXpr0(*file.bytes);
    if (!picture)
        return Fail("the picture cannot be decoded");
    std::string refused;
    // When this is false with an empty `refused`, there is no message to add and only the status
    // is returned.
    if (!MayWriteOutput(out, answer, refused))
        return refused.empty() ? kCliFailed : Fail(refused);
    if (!WriteFileAtomically(out, EncodePng(*picture)))
        return Fail("cannot write " + out);
    return kCliOk;
}

int RunCardPicture(const std::vector<std::string>& args, const CliGlobals& globals) {
    if (CliWantsHelp(args)) {
        std::fputs(kCardPictureUsage, stdout);
        return kCliOk;
    }
    std::vector<std::string> words;
    CliAnswer answer = CliAnswer::Ask;
    for (const auto& a : args) {
        // Only words that begin with two dashes count as options. A word such as "-x" is taken as
        // a name, and --yes may stand anywhere among the others.
        if (a == "--yes")
            answer = CliAnswer::Yes;
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
            return CliUsageError("unknown option " + a);
        else
            words.push_back(a);
    }
    if (words.size() != 2 && words.size() != 3)
        return CliUsageError("card picture needs TITLE [SAVE] OUT.png");
    // Questions raised through the message routine during the run are answered No; --yes speaks
    // for OUT.png alone. The handler is shared by the program, so the earlier one is put back
    // before returning.
    const MessageHandler previous = SetMessageHandler(CliConsoleMessages(CliAnswer::No));
    // With three words the middle one is the save: "T S o.png" reads save S of title T, while "T
    // o.png" reads the title's own picture. The last word is OUT.png in both cases.
    const std::optional<std::string> save = words.size() == 3 ? std::optional(words[1]) : std::nullopt;
    const int status = WritePicture(ReadCardPicture(globals, words[0], save), words.back(), answer);
    SetMessageHandler(previous);
    return status;
}

int RunArchivePicture(const std::vector<std::string>& args, const CliGlobals&) {
    if (CliWantsHelp(args)) {
        std::fputs(kArchivePictureUsage, stdout);
        return kCliOk;
    }
    std::vector<std::string> paths;
    bool title = false;
    CliAnswer answer = CliAnswer::Ask;
    // The known options are compared before the test for two dashes, which would otherwise refuse
    // them too. Since they are taken out here, the two words left are the archive and OUT.png, in
    // that order.
    for (const auto& a : args) {
        if (a == "--title")
            title = true;
        else if (a == "--yes")
            answer = CliAnswer::Yes;
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-')
            return CliUsageError("unknown option " + a);
        else
            paths.push_back(a);
    }
    if (paths.size() != 2)
        return CliUsageError("archive picture needs ARCHIVE.zip and OUT.png");
    return WritePicture(ReadArchivePicture(paths[0], title), paths[1], answer);
}

// Constructing these objects is what registers the commands. The help texts are pointers to
// literals, already set before any constructor runs at start-up, so they can be passed here.
const CliCommandRegistrar kCardPicture("card", "picture", kCardPictureHelp, RunCardPicture);
const CliCommandRegistrar kArchivePicture("archive", "picture", kArchivePictureHelp, RunArchivePicture);
} // namespace
