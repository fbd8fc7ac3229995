#pragma once
// The skin's artwork, addressed by resource id. Every picture lives in the Qt resource
// system as ":/bitmaps/<id>.png" (drawn by tools/skinart), with a twice as fine
// ":/bitmaps/<id>@2x.png" for scaled-up windows, so an artist can replace the files one by one
// without touching code. Sizes and positions are always in window units, never in pixels.

#include <QIcon>
#include <QImage>
#include <QPixmap>

class QPainter;

namespace SkinId {
// Tray and application icons (32 x 32, with a 16 x 16 variant).
constexpr int IconCardPresent = 130;
constexpr int IconNoCard = 133;

// Main window.
constexpr int MainBackground = 140; // 714 x 820
constexpr int LampOff = 141;        // 24 x 24, at (267, 18)
constexpr int LampOn = 142;
constexpr int ProgressFilled = 143; // 143 x 14
constexpr int ProgressBusy = 144;
constexpr int ProgressEmpty = 145;
// Main-window buttons: normal, hover, pressed.
constexpr int ExitNormal = 150, ExitHover = 151, ExitPressed = 152;             // 139 x 30
constexpr int HideNormal = 153, HideHover = 154, HidePressed = 155;             // 139 x 29
constexpr int SettingsNormal = 156, SettingsHover = 157, SettingsPressed = 158; // 139 x 29
constexpr int WebsiteNormal = 159, WebsiteHover = 160, WebsitePressed = 161;    // 139 x 30
// Online view buttons (139 x 29): the view not shown, then the view shown.
constexpr int OfficialNormal = 162, OfficialHover = 163, OfficialPressed = 164;
constexpr int CommunityNormal = 165, CommunityHover = 166, CommunityPressed = 167;
constexpr int OfficialOnNormal = 168, OfficialOnHover = 169, OfficialOnPressed = 170;
constexpr int CommunityOnNormal = 171, CommunityOnHover = 172, CommunityOnPressed = 173;
// The arrows between the card and the PC database (44 x 28): normal, hover, pressed, disabled.
constexpr int ToDatabaseNormal = 210, ToDatabaseHover = 211, ToDatabasePressed = 212, ToDatabaseDisabled = 213;
constexpr int ToCardNormal = 214, ToCardHover = 215, ToCardPressed = 216, ToCardDisabled = 217;

// Panes (262 x 298) and the tree's 64 x 16 image strips (pure white is transparent).
constexpr int CardPaneBackground = 176;
constexpr int PcDatabasePaneBackground = 177;
constexpr int OnlinePaneBackground = 178;
constexpr int StripEnabled = 179;
constexpr int StripDisabled = 181;

// Scroll bar parts.
constexpr int ScrollDownNormal = 185;  // 13 x 12
constexpr int ScrollDownPressed = 186; // 11 x 11
constexpr int ScrollUpPressed = 187;   // 11 x 11
constexpr int ScrollUpNormal = 188;    // 13 x 12
constexpr int ScrollTrack = 189;       // 13 x 272 (card and PC database bars)
constexpr int ThumbBottomDragged = 190, ThumbMiddleDragged = 191, ThumbTopDragged = 192;
constexpr int ThumbBottom = 193, ThumbMiddle = 194, ThumbTop = 195; // caps 13 x 4, middle 13 x 10
constexpr int ScrollTrackOnline = 196; // 13 x 247

// Save dialogs (100 x 22 buttons).
constexpr int DialogCancelNormal = 200, DialogCancelHover = 201, DialogCancelPressed = 202;
constexpr int DialogSubmitNormal = 203, DialogSubmitHover = 204, DialogSubmitPressed = 205;
constexpr int SubmitBackground = 260;  // 398 x 354
constexpr int DetailsBackground = 269; // 398 x 289
constexpr int SettingsBackground = 280; // 398 x 410
constexpr int BrowseNormal = 281, BrowseHover = 282, BrowsePressed = 283; // 30 x 20, "..."
constexpr int RecentlyRemovedBackground = 290; // 600 x 432
constexpr int RecentlyRemovedList = 291;       // 540 x 298
constexpr int PutBackNormal = 250, PutBackHover = 251, PutBackPressed = 252; // 100 x 22
constexpr int CloseNormal = 253, CloseHover = 254, ClosePressed = 255;       // 100 x 22

// Message box (318 x 159) and its buttons (100 x 22).
constexpr int MessageBoxOneButton = 230;
constexpr int OkPressed = 237, OkHover = 238, OkNormal = 239;
constexpr int MessageBoxTwoButtons = 240;
constexpr int NoPressed = 241, NoHover = 242, NoNormal = 243;
constexpr int YesPressed = 244, YesHover = 245, YesNormal = 246;
} // namespace SkinId

// The picture with that id; a null image when there is none. Where windows are drawn larger than
// 1:1 it is the 2x picture (device-pixel ratio 2). Safe on any thread.
QImage LoadSkinImage(int id);
// A picture's size in window units.
QSize SkinSize(const QImage& image);
// Draws the part of `image` under `area` (the same rectangle in the picture and on the painter,
// in window units), whatever the picture's pixel density.
void DrawSkinArea(QPainter& painter, const QRect& area, const QImage& image);
// Filters pictures drawn at a density other than their own (at 75, 125 or 150 %); at 100 and
// 200 % every picture meets its pixels one to one and is copied as it is.
void PrepareSkinPainter(QPainter& painter);
// The density a widget of that device-pixel ratio composes its pictures at: below one pixel per
// unit the window is painted at one and shrunk as a whole (ui/ShrunkPainting.h).
qreal ComposingRatio(qreal devicePixelRatio);
// An image to compose a widget's picture in, fine enough for the widget's screen.
QImage NewOffscreenImage(const QSize& size, qreal devicePixelRatio);
// Whether `image` is what NewOffscreenImage(size, devicePixelRatio) makes. Compared in pixels: at
// 125 % a 262-unit image is 328 pixels, 262.4 units.
bool OffscreenImageFits(const QImage& image, const QSize& size, qreal devicePixelRatio);
// The same as a pixmap (GUI thread only).
QPixmap LoadSkinBitmap(int id);
// An image strip whose pure white pixels are transparent (any thread), and the same as a
// pixmap (GUI thread only).
QImage LoadSkinStripImage(int id);
QPixmap LoadSkinStrip(int id);
// Icon 130 or 133 with its 32 x 32 and 16 x 16 pictures.
QIcon LoadSkinIcon(int id);
