// Renders the skin to PNG files for review, offscreen:
//   pendrel_gallery <folder>
// One sheet per control family, one picture per message box and dialog, and the main window's
// parts assembled on its background.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "dialogs/CSaveDetailsDialog.h"
#include "dialogs/CSubmitSaveDialog.h"
#include "tools/gallery/GalleryHooks.h"
#include "ui/CSkinButton.h"
#include "ui/CSkinMessageBox.h"
#include "ui/CSkinProgress.h"
#include "ui/CSkinScrollBar.h"
#include "ui/SkinBitmaps.h"
#include "ui/SkinStyle.h"
#ifdef PENDREL_GALLERY_TREE
#include "tools/gallery/TreeGallery.h"
#endif

namespace {
// Draws skin widgets without a screen and saves them as PNG files. Each Render function builds its
// widgets, puts them into the wanted state and takes their picture with RenderWidget. Control
// families go through a GallerySheet, which gathers captioned pictures and lays them out only in
// Save; single windows go through OnDesktop instead. Both ways end in WriteImage. main has to
// choose the Qt platform and create the QApplication before any of this, because fonts, pixmaps
// and widgets depend on it.
const QColor kBackdrop(58, 60, 64);
const QColor kCaption(220, 224, 228);

// Save measures and draws captions with this same font, so the room kept for a caption fits it.
// The size is in pixels and does not change with the screen's resolution.
QFont CaptionFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(12);
    return font;
}

// Qt picks the file format from the .png ending. A failed save is reported on stderr and the run
// goes on with the next picture.
void WriteImage(const QImage& image, const QString& folder, const QString& name) {
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!image.save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// A rendered window on the backdrop with a soft shadow, as it would sit on a desktop.
QImage OnDesktop(const QImage& window, int margin = 24) {
    // The margin is added on each side: a window of 300 x 200 gives a picture of 348 x 248.
    QImage out(window.width() + 2 * margin, window.height() + 2 * margin, QImage::Format_ARGB32);
    out.fill(kBackdrop);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Eight faint rounded rectangles lie over each other, the largest first, so the shade deepens
    // towards the window. With i = 8 the rectangle reaches 4 pixels past the window on the left
    // and right, 2 above and 6 below, which makes the light seem to come from above.
    for (int i = 8; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(QRectF(margin - i + 4, margin - i + 6, window.width() + 2 * i - 8,
                                 window.height() + 2 * i - 8),
                          20 + i, 20 + i);
    }
    // Drawn last, over the shadow; where the window is transparent, such as at cut corners, the
    // shadow shows through.
    p.drawImage(margin, margin, window);
    return out;
}

// Fills in a complete scroll state for the range 0 to max, both ends included. The mask announces
// all fields at once, and the track position equals the position, as for a thumb at rest. The page
// becomes unsigned, so it must not be negative.
SkinScrollInfo Model(int max, int page, int pos) {
    SkinScrollInfo info;
    info.fMask = SkinScroll::All;
    info.nMin = 0;
    info.nMax = max;
    info.nPage = std::uint32_t(page);
    info.nPos = pos;
    info.nTrackPos = pos;
    return info;
}

// Delivers the event at once, so the widget has reacted when this returns. The button that changed
// is always the left one; held is the state after the change, LeftButton for a press and NoButton
// for a release.
void Mouse(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

void RenderSheetOfBitmaps(const QString& folder) {
    QStringList names;
    QDirIterator it(QStringLiteral(":/bitmaps"));
    while (it.hasNext())
        names << it.next();
    // Sorts by the number before the first underscore, so that 9 comes before 10, which plain text
    // order would turn round. Equal numbers fall back to the path, and a name without a number
    // counts as 0 and comes first.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int ia = QFileInfo(a).baseName().section('_', 0, 0).toInt();
        const int ib = QFileInfo(b).baseName().section('_', 0, 0).toInt();
        return ia != ib ? ia < ib : a < b;
    });
    GallerySheet sheet(QStringLiteral("Every picture of the skin by resource id (small ones magnified 3x; strips on white, their transparent colour)"), 1500);
    for (const QString& name : names) {
        QImage image(name);
        // Taken before the scaling below, so the caption gives the picture's real size.
        QString caption = QFileInfo(name).baseName() + QStringLiteral("  %1x%2").arg(image.width()).arg(image.height());
        // A 24 x 24 picture becomes 72 x 72. The fast transformation repeats pixels instead of
        // blending them, which keeps single pixels visible.
        if (image.width() <= 64 && image.height() < 40)
            image = image.scaled(image.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
        sheet.Add(image, caption);
    }
    sheet.Save(folder, QStringLiteral("00-bitmaps"));
}

void RenderButtons(const QString& folder) {
    struct Set {
        const char* name;
        int normal, hover, pressed;
    };
    const Set sets[] = {
        {"Exit", SkinId::ExitNormal, SkinId::ExitHover, SkinId::ExitPressed},
        {"Hide", SkinId::HideNormal, SkinId::HideHover, SkinId::HidePressed},
        {"Settings", SkinId::SettingsNormal, SkinId::SettingsHover, SkinId::SettingsPressed},
        {"Website", SkinId::WebsiteNormal, SkinId::WebsiteHover, SkinId::WebsitePressed},
        {"Official", SkinId::OfficialNormal, SkinId::OfficialHover, SkinId::OfficialPressed},
        {"Official shown", SkinId::OfficialOnNormal, SkinId::OfficialOnHover, SkinId::OfficialOnPressed},
        {"Community", SkinId::CommunityNormal, SkinId::CommunityHover, SkinId::CommunityPressed},
        {"Community shown", SkinId::CommunityOnNormal, SkinId::CommunityOnHover, SkinId::CommunityOnPressed},
        {"OK", SkinId::OkNormal, SkinId::OkHover, SkinId::OkPressed},
        {"Cancel", SkinId::DialogCancelNormal, SkinId::DialogCancelHover, SkinId::DialogCancelPressed},
        {"Submit", SkinId::DialogSubmitNormal, SkinId::DialogSubmitHover, SkinId::DialogSubmitPressed},
        {"Yes", SkinId::YesNormal, SkinId::YesHover, SkinId::YesPressed},
        {"No", SkinId::NoNormal, SkinId::NoHover, SkinId::NoPressed},
    };
    GallerySheet sheet(QStringLiteral("CSkinButton: normal, hover, pressed, pulse at 30% and 70% of its sweep"));
    for (const Set& set : sets) {
        // The button reads its time from this variable through the lambda. It is declared first
        // and so outlives the button, and the pulse moves only when the loop below moves it.
        std::int64_t now = 0;
        CSkinButton button(set.normal, set.hover, set.pressed);
        button.SetClock([&now] { return now; });
        const QString name = QString::fromLatin1(set.name);
        // The order matches the state numbers 0, 1 and 2 given to SetState.
        const char* states[] = {"normal", "hover", "pressed"};
        for (int state = 0; state < 3; ++state) {
            button.SetState(state);
            sheet.Add(RenderWidget(&button), name + QStringLiteral(" ") + QLatin1String(states[state]));
        }
        button.StartPulse();
        // These are steps, not times: the clock reads 300 and then 700, which are the 30% and 70%
        // of the heading.
        for (int ms : {300, 400}) {
            now += ms;
            button.PulseStep();
            // The percentage comes from the button itself, rounded to the nearest whole number, so
            // the caption tells where the sweep really stands.
            sheet.Add(RenderWidget(&button),
                      name + QStringLiteral(" pulse %1%").arg(int(button.SweepFraction() * 100 + 0.5)));
        }
        sheet.NewRow();
    }
    sheet.Save(folder, QStringLiteral("01-buttons"));
}

void RenderProgress(const QString& folder) {
    GallerySheet sheet(QStringLiteral("CSkinProgress as repainted (filled width = width x fraction), then with the busy look and at rest"));
    // The ends of the range and 0.01 are included because rounding to whole pixels shows there
    // first. Each picture gets a bar of its own, so no look carries over from the one before.
    for (double f : {0.0, 0.01, 0.25, 0.5, 0.75, 1.0}) {
        CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
        bar.SetFraction(f);
        sheet.Add(RenderWidget(&bar), QStringLiteral("repainted at %1").arg(f));
    }
    sheet.NewRow();
    for (double f : {0.3, 0.6, 1.0}) {
        CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
        bar.SetFraction(f);
        bar.SetBusyLook(true);
        sheet.Add(RenderWidget(&bar), QStringLiteral("busy at %1").arg(f));
    }
    {
        CSkinProgress bar(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
        bar.SetResting(true);
        sheet.Add(RenderWidget(&bar), QStringLiteral("at rest"));
    }
    sheet.Save(folder, QStringLiteral("02-progress"));
}

void RenderScrollBars(const QString& folder) {
    GallerySheet sheet(QStringLiteral("CSkinScrollBar: card/PC database bar (296 px) and online bar (271 px)"));
    // One bar to draw: its track picture, its scroll state, the part held down while the picture
    // is taken, and whether it is enabled.
    struct Look {
        const char* caption;
        int track;
        int max, page, pos;
        int press; // 0 none, 1 up arrow, 2 down arrow, 3 thumb
        bool enabled;
    };
    // The odd rows are the limits: 18 of 5000 lines would ask for a thumb too small to grab, 18 of
    // 22 gives one that almost fills the track, and a page of 18 over 11 lines leaves nothing to
    // scroll.
    const Look looks[] = {
        {"top", SkinId::ScrollTrack, 99, 18, 0, 0, true},
        {"middle", SkinId::ScrollTrack, 99, 18, 40, 0, true},
        {"bottom", SkinId::ScrollTrack, 99, 18, 81, 0, true},
        {"shortest thumb", SkinId::ScrollTrack, 4999, 18, 2000, 0, true},
        {"long thumb", SkinId::ScrollTrack, 21, 18, 2, 0, true},
        {"up held", SkinId::ScrollTrack, 99, 18, 40, 1, true},
        {"down held", SkinId::ScrollTrack, 99, 18, 40, 2, true},
        {"thumb dragged", SkinId::ScrollTrack, 99, 18, 40, 3, true},
        {"disabled", SkinId::ScrollTrack, 99, 18, 40, 0, false},
        {"page covers range", SkinId::ScrollTrack, 10, 18, 0, 0, true},
        {"online", SkinId::ScrollTrackOnline, 60, 16, 20, 0, true},
        {"online dragged", SkinId::ScrollTrackOnline, 60, 16, 20, 3, true},
    };
    for (const Look& look : looks) {
        // Declared before the bar that is created in it, so the bar is destroyed first. The other
        // way round, the parent would try to delete a child that lives on the stack.
        QWidget host;
        CSkinScrollBar bar(look.track);
        bar.CreateBar(105, &host, nullptr, 0, 0);
        bar.SetScrollInfo(Model(look.max, look.page, look.pos));
        bar.setEnabled(look.enabled);
        // Worked out only after the scroll state is set, because the thumb's place depends on it.
        // With press 0 the point is never used.
        QPoint at;
        if (look.press == 1)
            at = bar.UpArrowRect().center();
        else if (look.press == 2)
            at = bar.DownArrowRect().center();
        else if (look.press == 3)
            at = bar.ThumbRect().center();
        // The button stays down while the picture is taken, and the release follows only after it,
        // so the held look is what gets drawn.
        if (look.press)
            Mouse(&bar, QEvent::MouseButtonPress, at, Qt::LeftButton);
        QString caption = QString::fromLatin1(look.caption);
        if (bar.isHidden())
            caption += QStringLiteral(" (bar hides itself)");
        // Shown even when hidden, to see what the bar would draw.
        QImage picture = bar.grab().toImage();
        sheet.Add(picture.scaled(picture.size() * 2, Qt::KeepAspectRatio, Qt::FastTransformation),
                  caption + QStringLiteral("  (2x)"));
        if (look.press)
            Mouse(&bar, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    sheet.Save(folder, QStringLiteral("03-scrollbar"));
}

void RenderMessageBoxes(const QString& folder) {
    struct Box {
        const char* name;
        int type;
        const char* text;
    };
    // Covers the three button sets, a text with a line break of its own and one that is much
    // longer than the rest. The names become the file names.
    const Box boxes[] = {
        {"04-message-ok", CSkinMessageBox::kOk, "This is not a valid Xbox save"},
        {"04-message-yesno", CSkinMessageBox::kYesNo, "Are you sure you want to delete this save?"},
        {"04-message-okcancel", CSkinMessageBox::kOkCancel, "Continue with the upload?"},
        {"04-message-version", CSkinMessageBox::kOk, "Version 1.21\r\nBuilt Nov  8 2004"},
        {"04-message-long", CSkinMessageBox::kYesNo,
         "The save \"Level 5 - part 2\" already exists on the memory card. Do you want to replace it with "
         "the save you are copying? The save on the card will be lost."},
    };
    for (const Box& box : boxes) {
        // A fresh dialog for each box, without a parent. It is only drawn and never run, so
        // nothing waits for an answer.
        CSkinMessageBox dialog(nullptr, box.type, QString::fromUtf8(box.text));
        WriteImage(OnDesktop(RenderWidget(&dialog)), folder, QString::fromLatin1(box.name));
    }
}

// The save that the dialogs are filled with. It is returned by value, so each picture can change
// its own copy, as the submit dialog does by clearing two fields. The date is written as year,
// month and day without separators, followed by the time.
SaveDescription SampleSave() {
    SaveDescription d;
    d.gameName = "Halo: Combat Evolved";
    d.titleId = 0x4D530004;
    d.saveName = "Level 5 - part 2";
    d.comments = "Right before the bridge, all weapons\r\nLegendary difficulty";
    d.date = "20041115 13:45:07";
    d.creator = "Sam";
    d.creatorEmail = "sam@example.org";
    d.blocks = 12;
    return d;
}

void RenderDialogs(const QString& folder) {
    {
        CSaveDetailsDialog dialog(nullptr, SampleSave());
        // Shown first so that the focus settles; then selection and focus are taken off the name
        // field, or they would appear in the picture.
        dialog.show();
        dialog.SaveNameEdit()->deselect();
        dialog.SaveNameEdit()->clearFocus();
        WriteImage(OnDesktop(RenderWidget(&dialog)), folder, QStringLiteral("05-details-edit"));
        dialog.hide();
    }
    {
        CSaveDetailsDialog dialog(nullptr, SampleSave());
        dialog.SetReadOnly(true);
        WriteImage(OnDesktop(RenderWidget(&dialog)), folder, QStringLiteral("05-details-view"));
    }
    {
        // A save's picture beside the fields: a drawn stand-in for a decoded one.
        QImage picture(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        QLinearGradient sky(0, 0, 0, 64);
        sky.setColorAt(0, QColor(20, 40, 120));
        sky.setColorAt(1, QColor(200, 120, 40));
        // Covers the whole image, which has no defined content until then.
        painter.fillRect(picture.rect(), sky);
        painter.setBrush(QColor(240, 230, 160));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(40, 22), 10, 10);
        // Painting has to be finished before the image is handed to the dialogs.
        painter.end();
        CSaveDetailsDialog dialog(nullptr, SampleSave());
        dialog.SetReadOnly(true);
        dialog.SetPicture(picture);
        WriteImage(OnDesktop(RenderWidget(&dialog)), folder, QStringLiteral("05-details-picture"));
        // A card save: its folder's own stamps below, one of them unknown.
        SaveDescription onCard = SampleSave();
        // The empty second stamp is the unknown one.
        onCard.cardStamps = CardStamps{"20030714 09:30:20", ""};
        CSaveDetailsDialog card(nullptr, onCard);
        card.SetPicture(picture);
        WriteImage(OnDesktop(RenderWidget(&card)), folder, QStringLiteral("05-details-card"));
    }
    {
        SaveDescription save = SampleSave();
        // Two empty fields show how the submit dialog looks when a save lacks them.
        save.date.clear();
        save.creatorEmail.clear();
        CSubmitSaveDialog dialog(nullptr, save, 1);
        // The dialog needs a known place on the screen and has to be shown, because the tip is
        // placed relative to it.
        dialog.move(100, 100);
        dialog.show();
        dialog.ToolTip()->ShowTip(dialog.SaveNameEdit(), QPoint(60, 12));
        // The tip is a separate window and is missing from this picture, so it is painted in
        // below.
        QImage window = RenderWidget(&dialog);
        QImage shot = OnDesktop(window);
        // Without a shown tip the plain picture is saved. Otherwise the tip's screen position is
        // turned into one in the picture: with the dialog at (100, 100) and a tip at (400, 150),
        // it is (300, 50) plus OnDesktop's margin of 24, which makes (324, 74). The 24 must follow
        // that margin if it changes.
        if (QWidget* tip = dialog.ToolTip()->ShownTip()) {
            // The tip as it shows under the pointer resting on the save name.
            const QPoint at = tip->pos() - dialog.pos() + QPoint(24, 24);
            // The tip may stick out past the dialog, so the picture grows to the right and
            // downwards where needed and never shrinks.
            QImage wider(std::max(shot.width(), at.x() + tip->width() + 24),
                         std::max(shot.height(), at.y() + tip->height() + 24), QImage::Format_ARGB32);
            wider.fill(kBackdrop);
            QPainter p(&wider);
            p.drawImage(0, 0, shot);
            p.drawImage(at, RenderWidget(tip));
            // Ends the painting before the image is assigned to shot.
            p.end();
            shot = wider;
        }
        WriteImage(shot, folder, QStringLiteral("06-submit-with-tooltip"));
        dialog.ToolTip()->HideTip();
        dialog.hide();
    }
}

// The tree's image strips as the tree draws them (white keyed out) over a pane background.
void RenderStrips(const QString& folder) {
    GallerySheet sheet(QStringLiteral("Tree image strips 179 (enabled) and 181 (disabled) on the pane background, 4x"));
    const QImage background = LoadSkinImage(SkinId::CardPaneBackground);
    for (int id : {SkinId::StripEnabled, SkinId::StripDisabled}) {
        // An 80 x 16 piece of the pane, one row of 16 pixels down, as a private copy that can be
        // painted on.
        QImage tile = background.copy(0, 16, 80, 16).convertToFormat(QImage::Format_ARGB32);
        QPainter p(&tile);
        p.drawPixmap(8, 0, LoadSkinStrip(id));
        // The painter must let go of the tile before it is scaled; four times enlarged it measures
        // 320 x 64.
        p.end();
        sheet.Add(tile.scaled(tile.size() * 4, Qt::KeepAspectRatio, Qt::FastTransformation),
                  id == SkinId::StripEnabled ? QStringLiteral("179: minus, plus, folder, open folder")
                                             : QStringLiteral("181: the same while disabled"));
    }
    sheet.Save(folder, QStringLiteral("08-tree-images"));
}

// The main window's parts on its background, where the background's frames expect them.
void RenderMainWindowParts(const QString& folder) {
    // Lives on the stack and owns the widgets made with new below, which are deleted along with
    // it.
    CSkinDialog window(SkinId::MainBackground);
    auto place = [&](QWidget* w, int x, int y) {
        // The parent has to be set before the move, because setParent puts a widget at (0, 0) of
        // its new parent.
        w->setParent(&window);
        w->move(x, y);
    };
    // The picture ids for normal, hover and pressed, then the position on the background.
    struct ButtonAt {
        int n, h, p, x, y;
    };
    const ButtonAt buttons[] = {
        {SkinId::WebsiteNormal, SkinId::WebsiteHover, SkinId::WebsitePressed, 51, 18},
        {SkinId::SettingsNormal, SkinId::SettingsHover, SkinId::SettingsPressed, 51, 48},
        {SkinId::ExitNormal, SkinId::ExitHover, SkinId::ExitPressed, 535, 18},
        {SkinId::HideNormal, SkinId::HideHover, SkinId::HidePressed, 535, 48},
        {SkinId::OfficialOnNormal, SkinId::OfficialOnHover, SkinId::OfficialOnPressed, 51, 641},
        {SkinId::CommunityNormal, SkinId::CommunityHover, SkinId::CommunityPressed, 524, 641},
    };
    for (const ButtonAt& b : buttons)
        place(new CSkinButton(b.n, b.h, b.p), b.x, b.y);
    auto* lamp = new QLabel;
    lamp->setPixmap(LoadSkinBitmap(SkinId::LampOn));
    lamp->setAttribute(Qt::WA_TranslucentBackground);
    // No layout is at work here, so each label has to be given its size by hand.
    lamp->resize(24, 24);
    place(lamp, 267, 18);
    const struct {
        int x, y;
        double fraction;
        bool busy;
    } bars[] = {{34, 134, 0.6, false}, {542, 134, 1.0, false}, {286, 484, 0.35, true}};
    // The three bars show a part filled, a full and a busy one side by side.
    for (const auto& b : bars) {
        auto* bar = new CSkinProgress(SkinId::ProgressFilled, SkinId::ProgressBusy, SkinId::ProgressEmpty);
        place(bar, b.x, b.y);
        bar->SetFraction(b.fraction);
        bar->SetBusyLook(b.busy);
    }
    const struct {
        int id, x, y;
    } panes[] = {{SkinId::CardPaneBackground, 40, 161},
                 {SkinId::PcDatabasePaneBackground, 396, 161},
                 {SkinId::OnlinePaneBackground, 226, 506}};
    for (const auto& pane : panes) {
        auto* picture = new QLabel;
        picture->setPixmap(LoadSkinBitmap(pane.id));
        picture->resize(262, 298);
        place(picture, pane.x, pane.y);
    }
    const struct {
        int track, x, y, max, pos;
    } scrolls[] = {{SkinId::ScrollTrack, 311, 163, 40, 0},
                   {SkinId::ScrollTrack, 667, 163, 90, 30},
                   {SkinId::ScrollTrackOnline, 497, 519, 30, 5}};
    for (const auto& s : scrolls) {
        auto* bar = new CSkinScrollBar(s.track);
        // The bar receives its parent and position through CreateBar, so it does not go through
        // place.
        bar->CreateBar(105, &window, nullptr, s.x, s.y);
        // All three bars share a page of 18 lines; range and position differ, so the thumbs differ
        // in length and place.
        bar->SetScrollInfo(Model(s.max, 18, s.pos));
    }
    WriteImage(OnDesktop(RenderWidget(&window)), folder, QStringLiteral("07-main-window-parts"));
}
} // namespace

// Only notes the picture; where it goes is decided in Save, when all items are known.
void GallerySheet::Add(const QImage& picture, const QString& caption) {
    items.push_back({picture, caption, false});
}

// The break is an item without a picture. Save ignores it at the start of a row, so two in
// succession leave no empty row.
void GallerySheet::NewRow() {
    items.push_back({QImage(), QString(), true});
}

// Works in two passes: the first gives each item its place, the second draws. The height of the
// sheet is known only after the first.
void GallerySheet::Save(const QString& folder, const QString& name) const {
    const int gap = 16, captionHeight = 18, top = 40;
    // Points into items, which stays valid because this const method does not change the list.
    struct Placed {
        QPoint at;
        const Item* item;
    };
    std::vector<Placed> placed;
    int x = gap, y = top, rowHeight = 0;
    const QFontMetrics metrics(CaptionFont());
    for (const Item& item : items) {
        if (item.rowBreak) {
            if (x > gap) {
                x = gap;
                y += rowHeight + captionHeight + gap;
                rowHeight = 0;
            }
            continue;
        }
        // A cell is as wide as the wider of picture and caption, so neighbouring captions do not
        // run into each other.
        const int w = std::max(item.picture.width(), metrics.horizontalAdvance(item.caption));
        // On a sheet 1500 wide the limit is 1484: an item of width 100 at x = 1400 would end at
        // 1500 and moves to the next row. The test for x > gap keeps an item wider than the sheet
        // in a row of its own instead of leaving an empty row before it; what sticks out is cut
        // off.
        if (x > gap && x + w > width - gap) {
            x = gap;
            y += rowHeight + captionHeight + gap;
            rowHeight = 0;
        }
        placed.push_back({QPoint(x, y), &item});
        x += w + gap;
        rowHeight = std::max(rowHeight, item.picture.height());
    }
    // The last row has not been added to y yet, so its height comes on top. A single row 100
    // pixels high gives 40 + 100 + 18 + 16 = 174.
    QImage sheet(width, y + rowHeight + captionHeight + gap, QImage::Format_ARGB32);
    sheet.fill(kBackdrop);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont heading = CaptionFont();
    heading.setPixelSize(15);
    heading.setBold(true);
    p.setFont(heading);
    p.setPen(kCaption);
    p.drawText(QRect(gap, 8, width - 2 * gap, 24), Qt::AlignLeft | Qt::AlignVCenter, title);
    // Back from the heading's font to the one the cells were measured with.
    p.setFont(CaptionFont());
    for (const Placed& it : placed) {
        p.drawImage(it.at, it.item->picture);
        p.drawText(QRect(it.at.x(), it.at.y() + it.item->picture.height() + 2, 400, captionHeight),
                   Qt::AlignLeft | Qt::AlignTop, it.item->caption);
    }
    p.end();
    WriteImage(sheet, folder, name);
}

// Takes the picture of a widget at its present size, whether or not it was ever shown. Polishing
// applies the style that a first show would otherwise bring.
QImage RenderWidget(QWidget* widget) {
    widget->ensurePolished();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is asked for, not the window background, so places that the widget leaves
    // unpainted stay transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // For a window with a shape of its own the picture is drawn once more, clipped to the mask, so
    // that everything outside the shape is transparent.
    if (!widget->mask().isEmpty()) {
        QImage cut(image.size(), QImage::Format_ARGB32_Premultiplied);
        cut.fill(Qt::transparent);
        QPainter p(&cut);
        p.setClipRegion(widget->mask());
        p.drawImage(0, 0, image);
        p.end();
        return cut;
    }
    return image;
}

#ifndef PENDREL_GALLERY_PANE
// Does nothing, so that main can call it in every build. A build that defines PENDREL_GALLERY_PANE
// has to supply the real function.
void RenderPaneGallery(const QString&) {}
#endif

int main(int argc, char** argv) {
    // QApplication picks its platform while it is constructed, so this has to come first. A value
    // already set in the environment is kept, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Comes before the argument check because Qt takes its own options out of argc and argv; what
    // is left should be just the folder.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A folder that exists already is fine, and missing parents are created too. Failure here ends
    // with 1, wrong usage with 2.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    RenderSheetOfBitmaps(folder);
    RenderButtons(folder);
    RenderProgress(folder);
    RenderScrollBars(folder);
    RenderMessageBoxes(folder);
    RenderDialogs(folder);
    RenderMainWindowParts(folder);
    RenderStrips(folder);
    RenderPaneGallery(folder);
#ifdef PENDREL_GALLERY_TREE
    // Left out at the call, unlike the pane gallery, because its header is included only under the
    // same macro.
    RenderTreeGallery(folder);
#endif
    return 0;
}
