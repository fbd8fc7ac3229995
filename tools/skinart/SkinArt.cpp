// Draws every picture of the skin into a folder as <id>.png and, twice as fine for scaled-up
// windows, <id>@2x.png; the demo card's game and save pictures into another as XPR0 textures
// (<name>.xbx); or the desktop icons.
//   pendrel_skinart <folder> [<demo folder>]   (normally resources/bitmaps and resources/demo)
//   pendrel_skinart --icons <folder>           (normally packaging/icons)
// The output is committed; rerun after changing a drawing. Everything is drawn from code so
// that the whole skin stays consistent: one palette, one bevel, one font.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "dialogs/RecentlyRemovedLayout.h"
#include "dialogs/SettingsLayout.h"
#include "tools/xpr0/Xpr0Writer.h"

namespace {

// Palette: near-black panels, green accents matching the tree's label colours.
const QColor kInk(8, 10, 8);
const QColor kPanelTop(34, 39, 34);
const QColor kPanelBottom(16, 19, 16);
const QColor kEdgeLight(74, 86, 74);
const QColor kEdgeDark(0, 0, 0);
const QColor kGreen(116, 206, 0);
const QColor kGreenBright(144, 255, 0);
const QColor kGreenDim(58, 103, 0);
const QColor kGreenDeep(26, 52, 0);
const QColor kText(235, 235, 235);
const QColor kGrey(150, 150, 150);

// Folder that Save writes into. main sets it before the first DrawSkin call, and Save puts the
// slash between it and the file name.
QString gOut;
// Raised by Save and SaveDemo after a successful write, so the total main prints counts a picture
// once per scale and includes the demo textures.
int gCount = 0;
// Device pixels per drawing unit: every picture is drawn in the same units at 1 and at 2.
int gScale = 1;

QFont UiFont(double pixels, bool bold = true) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(int(std::lround(pixels)));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// w and h are drawing units. The bitmap itself is gScale times larger, and the device pixel ratio
// lets a painter go on using units: 13 by 10 at scale 2 gives 26 by 20 pixels. The fill is
// required because a new QImage has uninitialised contents, so the default clears it to
// transparent.
QImage NewImage(int w, int h, QColor fill = Qt::transparent) {
    QImage image(w * gScale, h * gScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(gScale);
    image.fill(fill);
    return image;
}

void Save(const QImage& image, int id, const char* suffix = "") {
    const QString path = QStringLiteral("%1/%2%3%4.png")
                             .arg(gOut)
                             .arg(id)
                             .arg(QLatin1String(suffix), gScale == 1 ? QString() : QStringLiteral("@%1x").arg(gScale));
    // The drawing format holds premultiplied colour, which is converted to straight alpha here
    // before it is written.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++gCount;
}

// A one-unit horizontal or vertical line in the pen's colour that covers whole pixels at every
// scale (an aliased stroke of two pixels would straddle the unit's edge).
void Line(QPainter& p, int x0, int y0, int x1, int y1) {
    // A QRect made from two points includes both of them, so x 12 to 12 is one unit wide and y 0
    // to h - 1 is h units high. Min and max let the ends come in either order. The ends must share
    // an x or a y, because a slanting pair would fill the whole rectangle between them. Of the pen
    // only the colour counts, not its width.
    p.fillRect(QRect(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1), std::max(y0, y1))),
               p.pen().color());
}

// Runs body at once with a painter that is gone again when Draw returns, so the image can then be
// copied, returned or saved with no painter active on it. Nothing is cleared first, which lets
// ArrowButton make a second pass over a finished button face.
void Draw(QImage& image, const std::function<void(QPainter&)>& body) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    body(p);
}

// A brushed, faintly scan-lined panel: the console look every window shares.
void Panel(QPainter& p, const QRectF& r, double radius, QColor top = kPanelTop, QColor bottom = kPanelBottom) {
    // Fills the rounded shape with a vertical gradient, then darkens every third row. With r at
    // the top of the picture those are rows 1, 4, 7 and so on. The clip keeps the rows inside the
    // rounded corners, and save and restore stop it from affecting what the caller draws next.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, g);
    p.save();
    p.setClipPath(path);
    p.setPen(QColor(0, 0, 0, 38));
    for (int y = int(r.top()) + 1; y < r.bottom(); y += 3)
        p.drawLine(QPointF(r.left(), y + 0.5), QPointF(r.right(), y + 0.5));
    p.restore();
}

// A one-pixel bevel: light above and left, dark below and right.
void Bevel(QPainter& p, const QRectF& r, double radius, bool raised) {
    // Draws two one-unit rings, one inside the other. Insets of 0.5 and 1.5 put the pen's centre
    // in the middle of a unit, so the rings cover exactly the first and the second unit inside r.
    // The inner radius is one less to keep the corners concentric. The raised flag swaps which
    // ring is dark and which is light.
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(raised ? kEdgeDark : kEdgeLight, 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.setPen(QPen(raised ? kEdgeLight : QColor(0, 0, 0, 200), 1));
    p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1, radius - 1);
    p.restore();
}

// A sunken socket in which a control sits: black well with a green hairline.
void Socket(QPainter& p, const QRectF& r, double radius, QColor fill = kInk) {
    // The well fills r itself, but the green hairline lies outside it, between one and two units
    // from the edge. Leave at least two units free around r, or the hairline runs into its
    // neighbour or off the picture.
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);
    Bevel(p, r, radius, false);
    p.save();
    p.setPen(QPen(QColor(116, 206, 0, 40), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1, radius + 1);
    p.restore();
}

// Fades from the given alpha at c to nothing at the radius. It leaves the painter with no pen and
// with the gradient as its brush, so set both again before drawing the next shape, or wrap the
// call in save and restore as Button does.
void Glow(QPainter& p, QPointF c, double radius, QColor colour, int alpha) {
    QRadialGradient g(c, radius);
    QColor inner = colour;
    inner.setAlpha(alpha);
    QColor outer = colour;
    outer.setAlpha(0);
    g.setColorAt(0, inner);
    g.setColorAt(1, outer);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, radius, radius);
}

// Draws the string twice, first as a dark shadow one unit lower and then in its own colour on top.
// The font and the pen colour stay set on the painter afterwards.
void Text(QPainter& p, const QRectF& r, const QString& s, const QFont& f, QColor c, int flags = Qt::AlignCenter) {
    p.setFont(f);
    p.setPen(QColor(0, 0, 0, 160));
    p.drawText(r.translated(0, 1), flags, s);
    p.setPen(c);
    p.drawText(r, flags, s);
}

// The emblem: a ring holding a stylised memory unit, used as logo and on the dialogs.
void Emblem(QPainter& p, QPointF c, double radius) {
    // Every measure here is a fraction of radius, so one drawing serves the main window at 50 and
    // a dialog header at about 15. The glow reaches a quarter beyond the radius, which needs free
    // room around the emblem.
    Glow(p, c, radius * 1.25, kGreen, 70);
    QRadialGradient body(c - QPointF(radius * 0.3, radius * 0.35), radius * 1.2);
    body.setColorAt(0, QColor(48, 56, 48));
    body.setColorAt(1, QColor(6, 8, 6));
    p.setBrush(body);
    p.setPen(QPen(kEdgeDark, 2));
    p.drawEllipse(c, radius, radius);
    // The conical gradient starts at the top and runs once around, so the ring is bright above and
    // dim below. The first and last stops must be the same colour, or a hard seam would show at
    // the top.
    QConicalGradient ring(c, 90);
    ring.setColorAt(0, kGreenBright);
    ring.setColorAt(0.5, kGreenDim);
    ring.setColorAt(1, kGreenBright);
    p.setBrush(Qt::NoBrush);
    // The pen is 0.12 of the radius wide and centred at 0.86, so the ring covers 0.80 to 0.92 and
    // leaves a dark edge of the body visible outside it.
    p.setPen(QPen(QBrush(ring), radius * 0.12));
    p.drawEllipse(c, radius * 0.86, radius * 0.86);
    // The memory unit: a rounded slab with a notch and contact lines.
    const double w = radius * 0.78, h = radius * 0.96;
    QRectF card(c.x() - w / 2, c.y() - h / 2, w, h);
    QPainterPath slab;
    slab.addRoundedRect(card, radius * 0.1, radius * 0.1);
    QPainterPath notch;
    // The cutter sticks out one unit past the slab's top and right edges. If the edges coincided,
    // the subtraction could leave a thin sliver along them.
    notch.addRect(QRectF(card.right() - w * 0.28, card.top() - 1, w * 0.28 + 1, h * 0.2));
    slab = slab.subtracted(notch);
    QLinearGradient slabFill(card.topLeft(), card.bottomRight());
    slabFill.setColorAt(0, kGreenBright);
    slabFill.setColorAt(1, QColor(54, 120, 0));
    p.setPen(QPen(QColor(10, 30, 0), radius * 0.04));
    p.setBrush(slabFill);
    p.drawPath(slab);
    p.setPen(QPen(QColor(10, 40, 0, 200), radius * 0.05, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 4; ++i) {
        // The contacts sit at 0.20, 0.35, 0.50 and 0.65 of the slab's width, counted from its left
        // edge.
        const double x = card.left() + w * (0.2 + 0.15 * i);
        p.drawLine(QPointF(x, card.bottom() - h * 0.32), QPointF(x, card.bottom() - h * 0.1));
    }
    p.setFont(UiFont(radius * 0.42));
    p.setPen(QColor(10, 40, 0));
    p.drawText(QRectF(card.left(), card.top() + h * 0.12, w, h * 0.45), Qt::AlignCenter, QStringLiteral("P"));
}

// Button faces. State 0 normal, 1 hover, 2 pressed; `lit` marks a selected view button.
QImage Button(int w, int h, const QString& label, int state, bool lit = false) {
    // Paints from back to front: face, gloss, dark outline, coloured rim, hover glow and last the
    // label, so the label stays clear of the effects. The corner radius is a third of the height
    // but at most 7, so a 29 high button gets 7 and an 18 high one would get 6.
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        const QRectF r(0, 0, w, h);
        const double radius = std::min(7.0, h / 3.0);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        // A lit button has the same face at rest and under the pointer, and there the hover glow
        // further down makes the difference. Pressing turns the gradient over, dark above and
        // lighter below, so the face looks pushed in.
        if (lit) {
            g.setColorAt(0, state == 2 ? QColor(34, 78, 0) : QColor(86, 156, 0));
            g.setColorAt(1, state == 2 ? QColor(60, 120, 0) : QColor(30, 70, 0));
        } else if (state == 0) {
            g.setColorAt(0, QColor(52, 60, 52));
            g.setColorAt(0.5, QColor(30, 35, 30));
            g.setColorAt(1, QColor(18, 21, 18));
        } else if (state == 1) {
            g.setColorAt(0, QColor(60, 84, 44));
            g.setColorAt(0.5, QColor(34, 54, 22));
            g.setColorAt(1, QColor(20, 34, 12));
        } else {
            g.setColorAt(0, QColor(10, 14, 10));
            g.setColorAt(1, QColor(30, 44, 24));
        }
        QPainterPath path;
        path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        p.fillPath(path, g);
        // Gloss on the upper half, except while pressed.
        if (state != 2) {
            // The gloss reaches zero alpha at 55 percent of the height, exactly where the filled
            // rectangle ends, so no edge shows across the face.
            QLinearGradient gloss(r.topLeft(), QPointF(0, h * 0.55));
            gloss.setColorAt(0, QColor(255, 255, 255, lit ? 60 : 34));
            gloss.setColorAt(1, QColor(255, 255, 255, 0));
            p.save();
            p.setClipPath(path);
            p.fillRect(QRectF(0, 0, w, h * 0.55), gloss);
            p.restore();
        }
        // The dim rim is for an unlit button at rest. Hovered, pressed and lit buttons get the
        // bright one.
        const QColor border = state == 0 && !lit ? QColor(70, 128, 14) : kGreenBright;
        p.setPen(QPen(kEdgeDark, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1, radius - 1);
        if (state == 1) {
            p.save();
            p.setClipPath(path);
            // The centre lies two units below the button, so just the upper part of the glow
            // shows, rising from the bottom edge. The clip to the face keeps it out of the
            // transparent corners.
            Glow(p, QPointF(w / 2.0, h + 2.0), w * 0.45, kGreenBright, 70);
            p.restore();
        }
        QColor colour = state == 0 ? QColor(206, 226, 200) : kGreenBright;
        if (lit)
            colour = state == 2 ? kGreenBright : QColor(245, 255, 235);
        // A pressed label moves one unit right and down, which adds to the pushed-in look.
        // ArrowButton moves its arrow by the same amount.
        const QRectF textBox = r.translated(state == 2 ? 1 : 0, state == 2 ? 1 : 0);
        // The label is 13 pixels at most and smaller on low buttons: a height of 29 gives 13.92
        // and is capped at 13, a height of 22 gives 10.56.
        Text(p, textBox, label, UiFont(std::min(13.0, h * 0.48)), colour);
    });
    return image;
}

// Saves the normal, hover and pressed faces under firstId, firstId + step and firstId + 2 * step.
// A step of -1 is for ids that run downwards: a first id of 239 puts normal in 239, hover in 238
// and pressed in 237.
void ButtonSet(int firstId, int step, int w, int h, const QString& label, bool lit = false) {
    for (int state = 0; state < 3; ++state)
        Save(Button(w, h, label, state, lit), firstId + step * state);
}

// The arrow buttons between the card and the PC database: a button face with a pointed arrow
// (right: card to PC database). State 3 is the disabled look: a flat well with a grey arrow.
QImage ArrowButton(bool right, int state) {
    // States 0 to 2 start from a finished button with an empty label, and the arrow goes on top.
    // State 3 starts from a transparent picture and draws its own flat face, so it has no gloss or
    // bright rim.
    const int w = 44, h = 28;
    QImage image = state == 3 ? NewImage(w, h) : Button(w, h, QString(), state);
    Draw(image, [&](QPainter& p) {
        const QRectF r(0, 0, w, h);
        if (state == 3) {
            QPainterPath path;
            path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
            p.fillPath(path, QColor(22, 25, 22));
            p.setPen(QPen(QColor(52, 58, 52), 1));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
        // The arrow's points are offsets from its centre and their x is multiplied by dir, so -1
        // mirrors the same outline to point left. It spans 22 units from tail to tip and 15 across
        // the head.
        const double dir = right ? 1 : -1;
        const double shift = state == 2 ? 1 : 0;
        const QPointF c(w / 2.0 + shift, h / 2.0 + shift);
        QPainterPath arrow;
        arrow.moveTo(c + QPointF(-11 * dir, -2.5));
        arrow.lineTo(c + QPointF(1 * dir, -2.5));
        arrow.lineTo(c + QPointF(1 * dir, -7.5));
        arrow.lineTo(c + QPointF(11 * dir, 0));
        arrow.lineTo(c + QPointF(1 * dir, 7.5));
        arrow.lineTo(c + QPointF(1 * dir, 2.5));
        arrow.lineTo(c + QPointF(-11 * dir, 2.5));
        arrow.closeSubpath();
        QColor fill = state == 0 ? kGreen : kGreenBright;
        if (state == 3)
            fill = QColor(78, 84, 78);
        // The glow has to come before the arrow to lie behind it, and before the pen and brush are
        // set because Glow replaces both.
        if (state == 1)
            Glow(p, c, 14, kGreenBright, 60);
        p.setPen(QPen(QColor(0, 0, 0, 170), 1.2));
        p.setBrush(fill);
        p.drawPath(arrow);
    });
    return image;
}

// Takes four ids in a row, the last being the disabled look: 210 gives 210 to 213 and 214 gives
// 214 to 217.
void ArrowButtonSet(int firstId, bool right) {
    for (int state = 0; state < 4; ++state)
        Save(ArrowButton(right, state), firstId + state);
}

// The tree's image strip: minus box, plus box, closed folder, open folder, on pure white.
QImage Strip(bool enabled) {
    // Four cells of 16 by 16, at x 0, 16, 32 and 48. They are drawn with soft edges on a
    // transparent picture, which the last step turns into hard-edged art on white. The disabled
    // strip has the same shapes in greyer colours.
    QImage art = NewImage(64, 16);
    const QColor line = enabled ? kGreen : QColor(70, 92, 60);
    const QColor fillTop = enabled ? QColor(150, 224, 40) : QColor(96, 112, 90);
    const QColor fillBottom = enabled ? QColor(62, 126, 0) : QColor(56, 66, 52);
    const QColor rim = enabled ? QColor(20, 50, 0) : QColor(28, 32, 28);
    Draw(art, [&](QPainter& p) {
        for (int box = 0; box < 2; ++box) {
            // The box spans 3.5 to 12.5 within its cell, so its middle is at 8. The bar of the
            // minus and the upright of the plus both pass through that point, and the upright's x
            // of 24 is the second cell's 16 plus 8.
            const QRectF r(box * 16 + 3.5, 3.5, 9, 9);
            p.setPen(QPen(line, 1));
            p.setBrush(QColor(12, 18, 10));
            p.drawRoundedRect(r, 1.5, 1.5);
            p.setPen(QPen(enabled ? kGreenBright : QColor(130, 140, 125), 1.4));
            p.drawLine(QPointF(box * 16 + 5.5, 8), QPointF(box * 16 + 10.5, 8));
            if (box == 1)
                p.drawLine(QPointF(24, 5.5), QPointF(24, 10.5));
        }
        for (int open = 0; open < 2; ++open) {
            const double x0 = 32 + open * 16;
            QLinearGradient g(0, 3, 0, 14);
            g.setColorAt(0, fillTop);
            g.setColorAt(1, fillBottom);
            QPainterPath back;
            back.moveTo(x0 + 1.5, 13.5);
            back.lineTo(x0 + 1.5, 3.5);
            back.lineTo(x0 + 6, 3.5);
            back.lineTo(x0 + 7.5, 5);
            back.lineTo(x0 + 14.5, 5);
            back.lineTo(x0 + 14.5, 13.5);
            back.closeSubpath();
            p.setPen(QPen(rim, 1));
            // The back of an open folder is darker than its flap, so that the flap, drawn over it
            // next, stands out.
            p.setBrush(open ? QBrush(fillBottom.darker(140)) : QBrush(g));
            p.drawPath(back);
            if (open) {
                QPainterPath front;
                front.moveTo(x0 + 1.5, 13.5);
                front.lineTo(x0 + 4, 7.5);
                front.lineTo(x0 + 15.5, 7.5);
                front.lineTo(x0 + 13.5, 13.5);
                front.closeSubpath();
                p.setBrush(g);
                p.drawPath(front);
            } else {
                p.setPen(QPen(QColor(255, 255, 255, enabled ? 90 : 40), 1));
                p.drawLine(QPointF(x0 + 2.5, 7), QPointF(x0 + 13.5, 7));
            }
        }
    });
    // Keyed transparency: every pixel is either opaque art or pure white.
    QImage keyed(art.size(), QImage::Format_RGB32);
    // The new image was made with the pixel size of the art, 128 by 32 at scale 2, so it needs the
    // same ratio to keep its size in units.
    keyed.setDevicePixelRatio(art.devicePixelRatio());
    // Conversion to straight alpha gives a half-covered edge pixel its full colour back. Copied
    // from the premultiplied form, it would come out too dark.
    const QImage src = art.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const QRgb px = src.pixel(x, y);
            QRgb out = qRgb(255, 255, 255);
            // The threshold settles the soft edges: a pixel with alpha 90 turns white and so
            // vanishes, one with alpha 128 stays as a solid pixel of its colour.
            if (qAlpha(px) >= 110) {
                out = qRgb(qRed(px), qGreen(px), qBlue(px));
                // White means transparent here, so art that is itself pure white is moved one step
                // down to 254 to keep it from turning into a hole.
                if (out == qRgb(255, 255, 255))
                    out = qRgb(254, 254, 254);
            }
            keyed.setPixel(x, y, out);
        }
    return keyed;
}

// kind picks the watermark: 0 a card, 1 a monitor, 3 a bin, and other values a globe. The width
// may vary but the height is fixed at 298, which is 18 full rows of 16 and the start of another.
QImage PaneBackground(int kind, int w = 262) {
    QImage image = NewImage(w, 298, kInk);
    Draw(image, [&](QPainter& p) {
        QLinearGradient g(0, 0, 0, 298);
        g.setColorAt(0, QColor(14, 18, 13));
        g.setColorAt(1, QColor(6, 8, 6));
        p.fillRect(QRect(0, 0, w, 298), g);
        // Row bands at the tree's 16-pixel pitch help the eye follow a row.
        for (int row = 0; row * 16 < 298; ++row)
            if (row % 2)
                p.fillRect(QRect(0, row * 16, w, 16), QColor(116, 206, 0, 7));
        // A faint watermark of what the pane holds.
        p.save();
        // Moves the origin to 78 units in from the right and bottom edges, at (184, 220) for the
        // default width. The watermarks are drawn in a box of about 64 units, so they keep their
        // distance from the corner at any width.
        p.translate(w - 78, 298 - 78);
        p.setPen(QPen(QColor(116, 206, 0, 26), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (kind == 0) {
            QPainterPath card;
            card.moveTo(10, 4);
            card.lineTo(40, 4);
            card.lineTo(52, 16);
            card.lineTo(52, 64);
            card.lineTo(10, 64);
            card.closeSubpath();
            p.drawPath(card);
            for (int i = 0; i < 4; ++i)
                p.drawLine(QPointF(19 + i * 8, 46), QPointF(19 + i * 8, 58));
        } else if (kind == 1) {
            p.drawRoundedRect(QRectF(2, 6, 60, 40), 4, 4);
            p.drawLine(QPointF(32, 46), QPointF(32, 56));
            p.drawLine(QPointF(18, 58), QPointF(46, 58));
        } else if (kind == 3) {
            // What was taken away: a bin.
            p.drawLine(QPointF(6, 12), QPointF(58, 12));
            p.drawLine(QPointF(24, 12), QPointF(26, 4));
            p.drawLine(QPointF(26, 4), QPointF(38, 4));
            p.drawLine(QPointF(38, 4), QPointF(40, 12));
            p.drawLine(QPointF(12, 12), QPointF(16, 62));
            p.drawLine(QPointF(16, 62), QPointF(48, 62));
            p.drawLine(QPointF(48, 62), QPointF(52, 12));
            for (int i = 0; i < 3; ++i)
                p.drawLine(QPointF(24 + i * 8, 22), QPointF(24 + i * 8, 52));
        } else {
            p.drawEllipse(QPointF(32, 32), 28, 28);
            p.drawEllipse(QPointF(32, 32), 12, 28);
            p.drawLine(QPointF(4, 32), QPointF(60, 32));
            p.drawLine(QPointF(9, 18), QPointF(55, 18));
            p.drawLine(QPointF(9, 46), QPointF(55, 46));
        }
        // Undoes the shift made for the watermark. Without it the shadows below would start near
        // the lower right corner instead of at the top left.
        p.restore();
        // Inner shadow along the top and left edges.
        QLinearGradient top(0, 0, 0, 6);
        top.setColorAt(0, QColor(0, 0, 0, 150));
        top.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRect(0, 0, w, 6), top);
        QLinearGradient left(0, 0, 5, 0);
        left.setColorAt(0, QColor(0, 0, 0, 120));
        left.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRect(0, 0, 5, 298), left);
    });
    return image;
}

// Draws a scroll track 13 wide and h high. Smoothing is off so that the one-unit stripes stay
// sharp. The groove, with a faint green line down its middle, stops two units short of either end.
QImage Track(int h) {
    QImage image = NewImage(13, h);
    Draw(image, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(0, 0, 13, h, QColor(6, 8, 6));
        p.fillRect(1, 0, 11, h, QColor(14, 17, 14));
        p.fillRect(5, 2, 3, h - 4, QColor(4, 6, 4));
        p.fillRect(6, 2, 1, h - 4, QColor(116, 206, 0, 36));
        p.setPen(QColor(40, 48, 40));
        Line(p, 12, 0, 12, h - 1);
        p.setPen(QColor(0, 0, 0));
        Line(p, 0, 0, 0, h - 1);
    });
    return image;
}

// Draws a button with a square bevel and a small triangle. Pressing darkens the top and left edges
// and lightens the others, which reverses the light. The bottom and right edges are drawn last and
// therefore own the two corners they share with the first pair.
QImage Arrow(int w, int h, bool up, bool pressed) {
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        const QRectF r(0, 0, w, h);
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, pressed ? QColor(10, 14, 10) : QColor(58, 66, 58));
        g.setColorAt(1, pressed ? QColor(34, 54, 22) : QColor(22, 26, 22));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(r, g);
        p.setPen(pressed ? QColor(0, 0, 0) : kEdgeLight);
        Line(p, 0, 0, w - 1, 0);
        Line(p, 0, 0, 0, h - 1);
        p.setPen(pressed ? QColor(60, 90, 40) : QColor(0, 0, 0));
        Line(p, 0, h - 1, w - 1, h - 1);
        Line(p, w - 1, 0, w - 1, h - 1);
        // The face and bevel need hard edges, but the slanted sides of the triangle need
        // smoothing, so it is turned back on here.
        p.setRenderHint(QPainter::Antialiasing, true);
        const double cx = w / 2.0, cy = h / 2.0;
        QPainterPath tri;
        if (up) {
            tri.moveTo(cx - 3.5, cy + 2);
            tri.lineTo(cx + 3.5, cy + 2);
            tri.lineTo(cx, cy - 2.5);
        } else {
            tri.moveTo(cx - 3.5, cy - 2);
            tri.lineTo(cx + 3.5, cy - 2);
            tri.lineTo(cx, cy + 2.5);
        }
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(pressed ? kGreenBright : kGreen);
        p.drawPath(tri);
    });
    return image;
}

// Thumb parts: 0 top cap, 1 tiled middle, 2 bottom cap.
QImage ThumbPart(int part, bool dragged) {
    // The caps are 4 units high and the middle tile is 10. The three kinds share the width, the
    // gradient across it and the dark side lines, so they join without a step when stacked.
    const int h = part == 1 ? 10 : 4;
    QImage image = NewImage(13, h);
    Draw(image, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        const QColor a = dragged ? QColor(150, 236, 30) : QColor(92, 166, 10);
        const QColor b = dragged ? QColor(88, 170, 0) : QColor(46, 96, 0);
        QLinearGradient g(0, 0, 13, 0);
        g.setColorAt(0, a);
        g.setColorAt(1, b);
        p.fillRect(1, 0, 11, h, g);
        p.setPen(QColor(8, 24, 0));
        Line(p, 0, 0, 0, h - 1);
        Line(p, 12, 0, 12, h - 1);
        p.setPen(a.lighter(130));
        Line(p, 1, 0, 1, h - 1);
        if (part == 0) {
            p.fillRect(0, 0, 13, 1, Qt::transparent);
            // Source mode replaces what is there instead of blending with it. The corners are
            // painted in opaque near-black, not cut out: in the top row x 0, 1, 11 and 12, in the
            // next row 0 and 12, which makes the cap look rounded.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(0, 0, 2, 1, QColor(6, 8, 6));
            p.fillRect(11, 0, 2, 1, QColor(6, 8, 6));
            p.fillRect(0, 1, 1, 1, QColor(6, 8, 6));
            p.fillRect(12, 1, 1, 1, QColor(6, 8, 6));
            p.fillRect(2, 0, 9, 1, QColor(8, 24, 0));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            p.setPen(a.lighter(150));
            Line(p, 2, 1, 10, 1);
        } else if (part == 2) {
            // The bottom cap mirrors the top one: the wide corner cut is in row 3 and the narrow
            // one in row 2.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(0, 3, 2, 1, QColor(6, 8, 6));
            p.fillRect(11, 3, 2, 1, QColor(6, 8, 6));
            p.fillRect(0, 2, 1, 1, QColor(6, 8, 6));
            p.fillRect(12, 2, 1, 1, QColor(6, 8, 6));
            p.fillRect(2, 3, 9, 1, QColor(8, 24, 0));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        } else {
            // Grip ribs: a repeating pattern so the tiling never shows a seam.
            p.setPen(QColor(10, 40, 0, 170));
            Line(p, 4, 3, 8, 3);
            Line(p, 4, 7, 8, 7);
            // A pale line directly below a dark one makes the rib look engraved.
            p.setPen(QColor(255, 255, 255, 60));
            Line(p, 4, 4, 8, 4);
            Line(p, 4, 8, 8, 8);
        }
    });
    return image;
}

// Progress bars share the cell grid so filled and empty line up at every x.
QImage Progress(int kind) {
    // kind 0 is the filled bar, 1 the busy bar in amber and 2 the empty bar. A bar has 28 cells, 4
    // wide with a gap of 1, beginning at x 3, 8 and so on up to 138. The positions do not depend
    // on kind, so part of one picture can be shown beside the rest of another without breaking a
    // cell.
    const int w = 143, h = 14;
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(0, 0, w, h, QColor(0, 0, 0));
        p.fillRect(1, 1, w - 2, h - 2, QColor(10, 13, 10));
        for (int x = 3; x < w - 3; x += 5) {
            const QRect cell(x, 3, 4, h - 6);
            if (kind == 2) {
                p.fillRect(cell, QColor(22, 30, 20));
                continue;
            }
            QLinearGradient g(0, 3, 0, h - 3);
            if (kind == 0) {
                g.setColorAt(0, kGreenBright);
                g.setColorAt(1, QColor(56, 120, 0));
            } else {
                g.setColorAt(0, QColor(230, 210, 60));
                g.setColorAt(1, QColor(150, 110, 0));
            }
            p.fillRect(cell, g);
        }
        if (kind == 1) {
            // Busy: dark diagonal bands over the amber cells.
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setClipRect(QRect(1, 1, w - 2, h - 2));
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 110));
            // A band leans right by the bar's height on its way up, so the loop has to begin at -h
            // to cover the left end: the first band runs from x -14 at the bottom to x 0 at the
            // top. Bands are 4 wide and repeat every 10.
            for (int x = -h; x < w; x += 10) {
                QPolygonF band;
                band << QPointF(x, h) << QPointF(x + 4, h) << QPointF(x + 4 + h, 0) << QPointF(x + h, 0);
                p.drawPolygon(band);
            }
        }
        p.setPen(QColor(60, 70, 60));
        Line(p, 0, h - 1, w - 1, h - 1);
        Line(p, w - 1, 0, w - 1, h - 1);
    });
    return image;
}

// Stacks a black disc, a grey rim and the glass, with radii 11.5, 10 and 8.5. The glass gradient
// is centred up and left of the middle, near the small white highlight, so that the light seems to
// come from there.
QImage Lamp(bool on) {
    QImage image = NewImage(24, 24);
    Draw(image, [&](QPainter& p) {
        const QPointF c(12, 12);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0));
        p.drawEllipse(c, 11.5, 11.5);
        p.setBrush(QColor(60, 68, 60));
        p.drawEllipse(c, 10, 10);
        QRadialGradient g(QPointF(9.5, 9), 9);
        if (on) {
            g.setColorAt(0, QColor(230, 255, 200));
            g.setColorAt(0.35, kGreenBright);
            g.setColorAt(1, QColor(40, 110, 0));
        } else {
            g.setColorAt(0, QColor(46, 70, 30));
            g.setColorAt(1, QColor(10, 20, 6));
        }
        p.setBrush(g);
        p.drawEllipse(c, 8.5, 8.5);
        p.setBrush(QColor(255, 255, 255, on ? 150 : 50));
        p.drawEllipse(QPointF(9, 8), 2.6, 1.8);
    });
    return image;
}

QImage TrayIcon(int size, bool card) {
    QImage image = NewImage(size, size);
    Draw(image, [&](QPainter& p) {
        p.scale(size / 32.0, size / 32.0);
        QPainterPath slab;
        slab.moveTo(6, 2);
        slab.lineTo(21, 2);
        slab.lineTo(27, 8);
        slab.lineTo(27, 30);
        slab.lineTo(6, 30);
        slab.closeSubpath();
        QLinearGradient g(0, 2, 0, 30);
        g.setColorAt(0, card ? kGreenBright : QColor(150, 156, 150));
        g.setColorAt(1, card ? QColor(50, 110, 0) : QColor(70, 76, 70));
        p.setPen(QPen(QColor(0, 0, 0), 1.6));
        p.setBrush(g);
        p.drawPath(slab);
        p.setPen(QPen(QColor(0, 0, 0, 170), 2.2, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(10.5 + i * 4, 22), QPointF(10.5 + i * 4, 27));
        p.setFont(UiFont(11));
        p.setPen(QColor(0, 0, 0, 200));
        p.drawText(QRectF(6, 4, 21, 15), Qt::AlignCenter, QStringLiteral("P"));
        if (!card) {
            // A wider black stroke under the red one leaves an outline of 1.2 units on both sides,
            // which keeps the slash readable against the slab.
            p.setPen(QPen(QColor(0, 0, 0), 6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5, 27), QPointF(28, 4));
            p.setPen(QPen(QColor(230, 60, 30), 3.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(5, 27), QPointF(28, 4));
        }
    });
    return image;
}

// The desktop icon: the tray icon's memory unit as plain shapes (the letter as an outline), so that
// the same drawing gives every pixel size and the scalable SVG.
struct IconShape {
    // Coordinates are on the same 32-unit grid as the tray icon. AppIcon scales them to pixels,
    // and the SVG uses them directly through its viewBox.
    QPainterPath path;
    QColor fillTop, fillBottom; // a vertical gradient over the whole icon; invalid for no fill
    QColor pen;
    // Zero means no outline, in which case pen is ignored. AppIcon and AppIconSvg both test for
    // it.
    double penWidth = 0;
};

// The one source of the icon's shapes for the PNG files and the SVG, so a change here reaches
// both. The order is the painting order: the slab has to come first, or it would cover the
// contacts and the letter.
std::vector<IconShape> AppIconShapes() {
    std::vector<IconShape> shapes;
    QPainterPath slab;
    slab.moveTo(6, 2);
    slab.lineTo(21, 2);
    slab.lineTo(27, 8);
    slab.lineTo(27, 30);
    slab.lineTo(6, 30);
    slab.closeSubpath();
    shapes.push_back({slab, kGreenBright, QColor(50, 110, 0), QColor(0, 0, 0), 1.6});
    for (int i = 0; i < 4; ++i) {
        // Contacts as rounded bars rather than stroked lines: SVG and QPainter agree on fills.
        QPainterPath contact;
        // Matches the tray icon's round-capped line: that one is 2.2 wide from y 22 to 27, and its
        // caps add 1.1 at either end, giving 20.9 to 28.1. The first bar begins at 9.4, so its
        // middle is at 10.5 as there.
        contact.addRoundedRect(QRectF(9.4 + i * 4, 20.9, 2.2, 7.2), 1.1, 1.1);
        // Equal top and bottom colours turn the gradient into a flat fill, so the bars need no
        // separate case when drawn.
        shapes.push_back({contact, QColor(0, 0, 0, 170), QColor(0, 0, 0, 170), QColor(), 0});
    }
    QPainterPath letter;
    const QFont font = UiFont(11);
    // As an outline the letter does not depend on which fonts the viewer of the SVG has installed.
    letter.addText(0, 0, font, QStringLiteral("P"));
    const QRectF box = letter.boundingRect();
    // addText puts the baseline at the origin, so the outline is moved until the centre of its
    // bounds is at (16.5, 11.5). That is the middle of the box in which the tray icon centres its
    // letter.
    letter.translate(QPointF(16.5, 11.5) - box.center());
    shapes.push_back({letter, QColor(0, 0, 0, 200), QColor(0, 0, 0, 200), QColor(), 0});
    return shapes;
}

// size is in pixels as long as gScale is 1, which holds for the icon run because main returns
// before it starts the loop over the scales.
QImage AppIcon(int size) {
    QImage image = NewImage(size, size);
    Draw(image, [&](QPainter& p) {
        p.scale(size / 32.0, size / 32.0);
        for (const IconShape& s : AppIconShapes()) {
            // The gradient runs from 2 to 30 on the icon's grid, whatever the bounds of the shape.
            // The SVG gradients use the same two values and have to change together with these.
            QLinearGradient g(0, 2, 0, 30);
            g.setColorAt(0, s.fillTop);
            g.setColorAt(1, s.fillBottom);
            p.setBrush(s.fillTop.isValid() ? QBrush(g) : QBrush(Qt::NoBrush));
            // The mitred join is also named in the SVG's stroke attributes, so the slab's corners
            // come out alike in both.
            p.setPen(s.penWidth > 0 ? QPen(s.pen, s.penWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin)
                                    : QPen(Qt::NoPen));
            p.drawPath(s.path);
        }
    });
    return image;
}

// Gives #rrggbb without the alpha. AppIconSvg writes a fill's alpha as the stop opacity, but
// nothing carries the alpha of a pen, so pens should be opaque.
QString SvgColour(const QColor& c) {
    return c.name(QColor::HexRgb);
}

// Writes three decimals and then strips the zeros at the end, with the point if nothing is left
// after it: 9.400 becomes 9.4 and 30.000 becomes 30. Because the decimals are always written
// first, the zero of a whole number like 30 is not at risk.
QString SvgNumber(double v) {
    return QString::number(v, 'f', 3).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

// Walks the path's elements and writes them as SVG commands with absolute coordinates. The one Z
// closes the last subpath. Earlier ones, such as a letter with a hole has, are closed implicitly
// when filled but not when stroked, so a path with an outline should consist of a single subpath.
QString SvgPathData(const QPainterPath& path) {
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString xy = SvgNumber(e.x) + QLatin1Char(' ') + SvgNumber(e.y);
        if (e.isMoveTo()) {
            d += QStringLiteral("M") + xy;
        } else if (e.isLineTo()) {
            d += QStringLiteral("L") + xy;
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            // Qt stores a cubic curve as three elements: the first control point, the second and
            // the end point. All three go into one C command, and i then skips the two used up
            // here. The bounds check above keeps the look-ahead within the path.
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            d += QStringLiteral("C") + xy + QLatin1Char(' ') + SvgNumber(c2.x) + QLatin1Char(' ') +
                 SvgNumber(c2.y) + QLatin1Char(' ') + SvgNumber(end.x) + QLatin1Char(' ') + SvgNumber(end.y);
            i += 2;
        }
    }
    return d + QStringLiteral("Z");
}

// Writes a gradient for each shape into the defs and afterwards the paths that refer to them. The
// index into the shapes links the two loops: path number 2 is filled with g2.
QString AppIconSvg() {
    QString svg = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- Drawn by tools/skinart; rerun it instead of editing. -->\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 32 32\">\n"
        "  <defs>\n");
    const std::vector<IconShape> shapes = AppIconShapes();
    for (size_t i = 0; i < shapes.size(); ++i)
        svg += QStringLiteral("    <linearGradient id=\"g%1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"2\" "
                              "x2=\"0\" y2=\"30\"><stop offset=\"0\" stop-color=\"%2\" stop-opacity=\"%3\"/>"
                              "<stop offset=\"1\" stop-color=\"%4\" stop-opacity=\"%5\"/></linearGradient>\n")
                   .arg(i)
                   .arg(SvgColour(shapes[i].fillTop), SvgNumber(shapes[i].fillTop.alphaF()),
                        SvgColour(shapes[i].fillBottom), SvgNumber(shapes[i].fillBottom.alphaF()));
    svg += QStringLiteral("  </defs>\n");
    for (size_t i = 0; i < shapes.size(); ++i) {
        const IconShape& s = shapes[i];
        // This text is placed between the quotes of the stroke attribute. For an outlined shape it
        // closes that quote itself, adds further attributes and leaves the last one open for the
        // template to close, which gives stroke="#000000" stroke-width="1.6"
        // stroke-linejoin="miter".
        QString stroke = QStringLiteral("none");
        if (s.penWidth > 0)
            stroke = QStringLiteral("%1\" stroke-width=\"%2\" stroke-linejoin=\"miter")
                         .arg(SvgColour(s.pen), SvgNumber(s.penWidth));
        // The fill rule is written out because the defaults differ: SVG assumes nonzero, a
        // QPainterPath odd-even.
        svg += QStringLiteral("  <path fill=\"url(#g%1)\" fill-rule=\"%2\" stroke=\"%3\" d=\"%4\"/>\n")
                   .arg(i)
                   .arg(s.path.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd") : QStringLiteral("nonzero"),
                        stroke, SvgPathData(s.path));
    }
    return svg + QStringLiteral("</svg>\n");
}

// The desktop icons: pendrel-<size>.png for each size the menus use, and pendrel.svg.
int SaveAppIcons(const QString& folder) {
    // Returns an exit status for main instead of ending the program. It stops at the first
    // failure, and files written before that stay in the folder. mkpath also succeeds when the
    // folder already exists.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString path = QStringLiteral("%1/pendrel-%2.png").arg(folder).arg(size);
        if (!AppIcon(size).convertToFormat(QImage::Format_ARGB32).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    QFile svg(folder + QStringLiteral("/pendrel.svg"));
    // QFile buffers its output, so a full disk may not show until the flush, which is why that is
    // checked as well.
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(AppIconSvg().toUtf8()) < 0 ||
        !svg.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    // Six PNG sizes and the SVG. The number is fixed in the text and has to follow any change to
    // the list of sizes.
    std::printf("7 icons written\n");
    return 0;
}

// Shared frame of every skinned window: panel, rim and a header band with the emblem.
void WindowFrame(QPainter& p, int w, int h, int headerHeight, const QString& title) {
    // Fills the whole rectangle first, so the corners outside the rounded panel are opaque ink,
    // not transparent. An empty title leaves out the emblem and the text, which MainBackground
    // uses to place its own.
    p.fillRect(QRect(0, 0, w, h), kInk);
    Panel(p, QRectF(0, 0, w, h), 20);
    QLinearGradient band(0, 0, 0, headerHeight);
    band.setColorAt(0, QColor(44, 52, 42));
    band.setColorAt(1, QColor(20, 24, 20));
    QPainterPath header;
    // The header should be round at the top and straight at the bottom. It is therefore drawn 20
    // units too tall with rounded corners, and the extra 20 with the lower corners are cut away. A
    // header of 44 starts as a shape 64 high and loses 44 to 64.
    header.addRoundedRect(QRectF(0, 0, w, headerHeight + 20), 20, 20);
    QPainterPath cut;
    cut.addRect(QRectF(0, headerHeight, w, 20));
    p.fillPath(header.subtracted(cut), band);
    p.setPen(QPen(kGreenDim, 1));
    p.drawLine(QPointF(14, headerHeight + 0.5), QPointF(w - 14, headerHeight + 0.5));
    p.setPen(QPen(QColor(0, 0, 0, 180), 1));
    p.drawLine(QPointF(14, headerHeight + 1.5), QPointF(w - 14, headerHeight + 1.5));
    // The rim follows the window's rounded region (40 x 40 corner ellipses).
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kGreenDim, 2));
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 19, 19);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.drawRoundedRect(QRectF(3.5, 3.5, w - 7, h - 7), 17, 17);
    if (!title.isEmpty()) {
        // The emblem's size follows the header: 44 gives a radius of 14.96. It starts 22 units
        // from the left, and the title begins 8 units after it and ends 30 before the right edge.
        const double r = headerHeight * 0.34;
        Emblem(p, QPointF(22 + r, headerHeight / 2.0), r);
        Text(p, QRectF(30 + 2 * r, 0, w - 60 - 2 * r, headerHeight), title, UiFont(15), kGreenBright,
             Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Both variants share everything but the socket for the buttons. The single one is 104 by 26, a
// 100 by 22 button with 2 units around it, and the wide one has room for two such buttons side by
// side.
QImage MessageBoxBackground(bool twoButtons) {
    const int w = 318, h = 159;
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        WindowFrame(p, w, h, 44, QStringLiteral("PENDREL"));
        Socket(p, QRectF(17, 51, 284, 68), 6, QColor(12, 15, 12));
        if (twoButtons) {
            Socket(p, QRectF(55, 123, 205, 26), 8);
        } else {
            Socket(p, QRectF(105, 123, 104, 26), 8);
        }
    });
    return image;
}

// The rectangle is that of the field itself. The socket around it and the label to its left are
// worked out from it in DialogBackground.
struct FieldRow {
    const char* label;
    int x, y, w, h;
    // An edit field gets a black socket with 3 units on all sides. Other fields get a lighter one
    // with 4 units at the sides and 2 above and below.
    bool edit;
};

QImage DialogBackground(bool submit) {
    // One drawing for two dialogs. The submit form is taller by 65 units: it has a line of
    // instructions, for which the fields move down by dy, and the extra Region row.
    const int w = 398, h = submit ? 354 : 289;
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        const int header = 48;
        WindowFrame(p, w, h, header, submit ? QStringLiteral("SUBMIT SAVE") : QStringLiteral("SAVE DETAILS"));
        const int dy = submit ? 40 : 0;
        if (submit) {
            Text(p, QRectF(24, header + 6, w - 48, 34),
                 QStringLiteral("Name and describe your save as the community will see it."), UiFont(11, false),
                 QColor(190, 200, 186), Qt::AlignCenter | Qt::TextWordWrap);
        }
        // The submit flag also counts as a number here and moves the two edit fields down one more
        // unit: the save name is at 88 in the details and at 88 + 40 + 1 = 129 in the submit form.
        // Region needs no dy because it appears in the submit form only.
        const FieldRow rows[] = {
            {"Game", 105, 63 + dy, 267, 16, false},    {"Save name", 102, 88 + dy + submit, 271, 18, true},
            {"Comments", 102, 114 + dy + submit, 271, 48, true}, {"Date", 105, 171 + dy, 115, 16, false},
            {"Blocks", 285, 171 + dy, 87, 16, false},   {"Creator", 105, 197 + dy, 267, 16, false},
            {"E-mail", 105, 223 + dy, 267, 16, false},  {"Region", 105, 289, 87, 16, false},
        };
        const QFont labelFont = UiFont(11);
        for (const FieldRow& row : rows) {
            // Region's y of 289 equals the height of the details picture, so the row would fall
            // outside it.
            if (!submit && QLatin1String(row.label) == QLatin1String("Region"))
                continue;
            const QRectF field(row.x, row.y, row.w, row.h);
            if (row.edit) {
                Socket(p, field.adjusted(-3, -3, 3, 3), 4, QColor(0, 0, 0));
            } else {
                Socket(p, field.adjusted(-4, -2, 4, 2), 4, QColor(18, 22, 18));
            }
            // An x of 285 marks the right-hand field of a shared line, whose label has to fit
            // between the two fields, from 226 to 272. Other labels end at 94. The 285 has to stay
            // equal to the x in the table above.
            const double labelRight = row.x == 285 ? 272 : 94;
            const double labelLeft = row.x == 285 ? 226 : 14;
            // The label is at most 18 units high, so that it stands beside the first line of the
            // tall comments field instead of its middle.
            Text(p, QRectF(labelLeft, row.y, labelRight - labelLeft, std::min(row.h, 18)),
                 QString::fromLatin1(row.label), labelFont, kGreen, Qt::AlignRight | Qt::AlignVCenter);
        }
        const int by = submit ? 320 : 257;
        Socket(p, QRectF(95, by - 2, 205, 26), 8);
    });
    return image;
}

QImage SettingsBackground() {
    using namespace SettingsLayout;
    // Sizes and positions come from the SettingsLayout header, so after a change there this
    // picture has to be drawn again to match.
    QImage image = NewImage(kWidth, kHeight);
    Draw(image, [&](QPainter& p) {
        WindowFrame(p, kWidth, kHeight, kHeader, QStringLiteral("SETTINGS"));
        const QFont labelFont = UiFont(11);
        for (const Row& row : kRows) {
            Socket(p, QRectF(row.x, row.y, row.w, row.h).adjusted(-3, -3, 3, 3), 4, QColor(0, 0, 0));
            // Starts at 10 and ends 8 units before the field, and the right alignment lines the
            // labels up against that edge.
            Text(p, QRectF(10, row.y, row.x - 18, row.h), QString::fromLatin1(row.label), labelFont, kGreen,
                 Qt::AlignRight | Qt::AlignVCenter);
            // Rows with a zero browseId have no browse button and get no socket for one. The
            // socket is 4 units larger than the button in both directions, the button's picture
            // being drawn from the same two constants in DrawSkin.
            if (row.browseId)
                Socket(p, QRectF(row.x + row.w + 6, row.y - 2, kBrowseWidth + 4, kBrowseHeight + 4), 5);
        }
        Socket(p, QRectF(kNoteX - 6, kNoteY - 3, kNoteW + 12, kNoteH + kVersionH + 12), 6, QColor(12, 15, 12));
        Socket(p, QRectF(95, kButtonTop - 2, 205, 26), 8);
    });
    return image;
}

QImage RecentlyRemovedBackground() {
    using namespace RecentlyRemovedLayout;
    QImage image = NewImage(kWidth, kHeight);
    Draw(image, [&](QPainter& p) {
        WindowFrame(p, kWidth, kHeight, kHeader, QStringLiteral("RECENTLY REMOVED"));
        // The width is written as right edge minus left edge. The right edge is the scroll bar's x
        // plus its 13 units, the width Track draws, plus a margin of 4, so one well encloses both
        // the list and its bar.
        Socket(p, QRectF(kListX - 4, kListY - 4, kBarX + 13 + 4 - (kListX - 4), kListH + 8), 6, QColor(12, 15, 12));
        // Reaches from 2 units before the first button to 2 units past the second. The 100 is the
        // width that DrawSkin gives the CLOSE button, so the two have to change together.
        Socket(p, QRectF(kPutBackX - 2, kButtonTop - 2, kCloseX + 100 + 2 - (kPutBackX - 2), 26), 8);
    });
    return image;
}

QImage MainBackground() {
    // Most sockets are the picture they hold plus 2 units on every side: two buttons of 30 and 29
    // need 63, a 143 by 14 progress bar needs 147 by 18, and a 44 by 28 arrow button needs 48 by
    // 32. When a size changes in DrawSkin, its socket here has to follow.
    const int w = 714, h = 820;
    QImage image = NewImage(w, h);
    Draw(image, [&](QPainter& p) {
        // The empty title keeps the frame from drawing its small emblem, and the large one goes in
        // the middle instead, at half the width of 714. The two words beside it end and begin 57
        // units from that centre.
        WindowFrame(p, w, h, 128, QString());
        Emblem(p, QPointF(357, 67), 50);
        Text(p, QRectF(180, 92, 120, 20), QStringLiteral("PENDREL"), UiFont(14), kGreenBright,
             Qt::AlignRight | Qt::AlignVCenter);
        Text(p, QRectF(414, 92, 120, 20), QStringLiteral("FOR XBOX"), UiFont(14), QColor(200, 210, 196),
             Qt::AlignLeft | Qt::AlignVCenter);
        // Sockets behind the four buttons and the card lamp.
        Socket(p, QRectF(49, 16, 143, 63), 9);
        Socket(p, QRectF(533, 16, 143, 63), 9);
        // A corner radius of half the side makes this socket a circle, 3 units larger all around
        // than the 24 unit lamp.
        Socket(p, QRectF(264, 15, 30, 30), 15);
        Text(p, QRectF(249, 46, 60, 14), QStringLiteral("CARD"), UiFont(10), kGreenDim);
        // Indicators and titles above the panes.
        Socket(p, QRectF(32, 132, 147, 18), 3);
        Socket(p, QRectF(540, 132, 147, 18), 3);
        Text(p, QRectF(186, 132, 138, 18), QStringLiteral("MEMORY CARD"), UiFont(12), kGreen,
             Qt::AlignRight | Qt::AlignVCenter);
        Text(p, QRectF(390, 132, 146, 18), QStringLiteral("PC DATABASE"), UiFont(12), kGreen,
             Qt::AlignLeft | Qt::AlignVCenter);
        // Pane wells (pane plus scroll bar).
        Socket(p, QRectF(34, 155, 296, 310), 8);
        Socket(p, QRectF(390, 155, 296, 310), 8);
        // Between the panes: sockets for the two arrow buttons (the buttons draw the arrows).
        Socket(p, QRectF(336, 274, 48, 32), 9);
        Socket(p, QRectF(336, 314, 48, 32), 9);
        // The online section.
        p.setPen(QPen(kGreenDim, 1));
        p.drawLine(QPointF(30, 476.5), QPointF(w - 30, 476.5));
        p.setPen(QPen(QColor(0, 0, 0, 180), 1));
        p.drawLine(QPointF(30, 477.5), QPointF(w - 30, 477.5));
        Socket(p, QRectF(284, 482, 147, 18), 3);
        Text(p, QRectF(120, 482, 156, 18), QStringLiteral("ONLINE SAVES"), UiFont(12), kGreen,
             Qt::AlignRight | Qt::AlignVCenter);
        Socket(p, QRectF(220, 500, 296, 310), 8);
        Socket(p, QRectF(49, 639, 143, 33), 9);
        Socket(p, QRectF(522, 639, 143, 33), 9);
        Text(p, QRectF(34, 612, 174, 20), QStringLiteral("Official list"), UiFont(11, false),
             QColor(170, 180, 166));
        Text(p, QRectF(507, 612, 174, 20), QStringLiteral("Community list"), UiFont(11, false),
             QColor(170, 180, 166));
    });
    return image;
}

// The demo card's pictures: what a game's own title and save pictures look like, small and bold.
QImage StarfallTitle() {
    // Drawn in units like the skin, so gScale has to be 1 for the texture to come out at 128 by
    // 128. main resets it before it calls this.
    QImage image = NewImage(128, 128, QColor(4, 6, 22));
    Draw(image, [](QPainter& p) {
        QRadialGradient sky(QPointF(90, 30), 140);
        sky.setColorAt(0, QColor(40, 30, 90));
        sky.setColorAt(1, QColor(2, 3, 14));
        p.fillRect(QRect(0, 0, 128, 128), sky);
        // A small generator with a fixed start value places the stars, so a rerun gives the same
        // sky and the committed file does not change. The multiplication is meant to wrap at 32
        // bits, which unsigned arithmetic guarantees.
        uint32_t x = 12345;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 60; ++i) {
            x = x * 1664525u + 1013904223u;
            // Different bits of one number give the position and the radius. The top four bits are
            // 0 to 15, so the radius runs from 0.4 to 1.65. The alpha below uses the top seven
            // bits, 0 to 127, and stays between 120 and 247.
            const double sx = (x >> 8) % 128, sy = (x >> 16) % 128, r = 0.4 + (x >> 28) / 12.0;
            p.setBrush(QColor(255, 255, 230, 120 + int(x >> 25)));
            p.drawEllipse(QPointF(sx, sy), r, r);
        }
        // A falling star and a ringed planet.
        QLinearGradient tail(QPointF(18, 18), QPointF(70, 60));
        tail.setColorAt(0, QColor(255, 255, 255, 0));
        tail.setColorAt(1, QColor(255, 240, 160, 230));
        p.setPen(QPen(QBrush(tail), 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(18, 18), QPointF(70, 60));
        Glow(p, QPointF(70, 60), 10, QColor(255, 230, 140), 220);
        // The gradient's centre lies up and left of the planet's own at (48, 96), so the planet
        // looks lit from that side.
        QRadialGradient planet(QPointF(40, 88), 40);
        planet.setColorAt(0, QColor(255, 160, 80));
        planet.setColorAt(1, QColor(120, 30, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(planet);
        p.drawEllipse(QPointF(48, 96), 26, 26);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(230, 210, 170, 200), 3));
        p.drawEllipse(QPointF(48, 96), 44, 10);
        Text(p, QRectF(0, 100, 128, 26), QStringLiteral("STARFALL"), UiFont(17), QColor(250, 250, 255));
    });
    return image;
}

QImage StarfallSave() {
    // Half the title's size in both directions. The glow goes first so that the rift and the
    // number stand out against it.
    QImage image = NewImage(64, 64, QColor(6, 4, 20));
    Draw(image, [](QPainter& p) {
        // The rift: a torn violet glow across the sky.
        Glow(p, QPointF(32, 30), 30, QColor(170, 60, 255), 200);
        QPainterPath rift;
        rift.moveTo(10, 8);
        rift.lineTo(28, 26);
        rift.lineTo(22, 34);
        rift.lineTo(54, 56);
        rift.lineTo(34, 30);
        rift.lineTo(40, 24);
        rift.closeSubpath();
        p.setPen(QPen(QColor(255, 220, 255), 1.5));
        p.setBrush(QColor(250, 200, 255));
        p.drawPath(rift);
        Text(p, QRectF(2, 40, 24, 22), QStringLiteral("3"), UiFont(20), QColor(255, 255, 255));
    });
    return image;
}

QImage KartTitle() {
    QImage image = NewImage(128, 128, QColor(240, 240, 240));
    Draw(image, [](QPainter& p) {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if ((x + y) % 2)
                    p.fillRect(QRect(x * 16, y * 16, 16, 16), QColor(20, 20, 20));
        // Slightly transparent, so the chequered flag shows faintly through the red band.
        p.fillRect(QRectF(0, 40, 128, 48), QColor(200, 20, 20, 235));
        // A tyre with its hub, leaning into the turn.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(15, 15, 15));
        p.drawEllipse(QPointF(98, 64), 26, 26);
        p.setBrush(QColor(190, 190, 200));
        p.drawEllipse(QPointF(98, 64), 11, 11);
        p.setBrush(QColor(60, 60, 70));
        p.drawEllipse(QPointF(98, 64), 4, 4);
        const QFont font = UiFont(18);
        Text(p, QRectF(4, 44, 80, 20), QStringLiteral("KART"), font, QColor(255, 255, 255), Qt::AlignLeft);
        Text(p, QRectF(4, 64, 80, 20), QStringLiteral("RALLY"), font, QColor(255, 220, 40), Qt::AlignLeft);
    });
    return image;
}

QImage DungeonTitle() {
    QImage image = NewImage(128, 128, QColor(20, 14, 10));
    Draw(image, [](QPainter& p) {
        // A stone arch with torchlight inside.
        for (int y = 0; y < 128; y += 16)
            for (int x = (y / 16 % 2) * -12; x < 128; x += 24) {
                p.setPen(QPen(QColor(10, 8, 6), 2));
                // The red part of the colour depends on the brick's position, which varies the
                // stones but gives the same wall on every run. A remainder keeps the sign of a
                // negative x: the brick at x -12, y 16 gets -68 % 25 = -18 and so 52, still a
                // valid value.
                p.setBrush(QColor(70 + (x * 7 + y) % 25, 62, 54));
                p.drawRect(QRectF(x, y, 24, 16));
            }
        QPainterPath arch;
        arch.moveTo(34, 120);
        arch.lineTo(34, 60);
        // Starts at the left end, where the line before it stopped at (34, 60), and goes clockwise
        // over the top to (94, 60). A positive sweep would go round underneath.
        arch.arcTo(QRectF(34, 30, 60, 60), 180, -180);
        arch.lineTo(94, 120);
        arch.closeSubpath();
        p.setPen(QPen(QColor(30, 24, 20), 4));
        p.setBrush(QColor(8, 5, 3));
        p.drawPath(arch);
        Glow(p, QPointF(64, 84), 34, QColor(255, 140, 30), 150);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 60));
        p.drawEllipse(QPointF(64, 80), 5, 9);
        Text(p, QRectF(0, 2, 128, 24), QStringLiteral("DUNGEON"), UiFont(18), QColor(255, 210, 120));
    });
    return image;
}

// A shield on nothing: its corners are transparent, so the picture shows its alpha.
QImage DungeonSave() {
    QImage image = NewImage(64, 64);
    Draw(image, [](QPainter& p) {
        QPainterPath shield;
        shield.moveTo(32, 4);
        shield.lineTo(58, 12);
        // The two curves mirror each other about x 32: the control points 58 and 46 here answer to
        // 6 and 18 in the next. Keep the pairs adding up to 64 when changing the shape.
        shield.cubicTo(58, 38, 46, 52, 32, 60);
        shield.cubicTo(18, 52, 6, 38, 6, 12);
        shield.closeSubpath();
        QLinearGradient metal(QPointF(6, 4), QPointF(58, 60));
        metal.setColorAt(0, QColor(120, 150, 200));
        metal.setColorAt(1, QColor(30, 40, 80));
        p.setPen(QPen(QColor(220, 190, 90), 3));
        p.setBrush(metal);
        p.drawPath(shield);
        Text(p, QRectF(6, 14, 52, 30), QStringLiteral("12"), UiFont(22), QColor(255, 230, 150));
    });
    return image;
}

void SaveDemo(const QString& folder, const QImage& drawn, uint8_t format, const char* name) {
    // This format stores the bytes as red, green, blue, alpha on any machine and with straight
    // alpha, so the rows can be copied as they are.
    const QImage rgba = drawn.convertToFormat(QImage::Format_RGBA8888);
    // The picture starts with its size and no pixels. The loop appends one row at a time, taking
    // exactly four bytes per pixel, so the result does not depend on how QImage spaces its rows.
    Picture picture{uint32_t(rgba.width()), uint32_t(rgba.height()), {}};
    for (int y = 0; y < rgba.height(); ++y)
        picture.rgba.insert(picture.rgba.end(), rgba.constScanLine(y),
                            rgba.constScanLine(y) + size_t(rgba.width()) * 4);
    const std::vector<uint8_t> file = EncodeXpr0(format, picture);
    const QString path = QStringLiteral("%1/%2.xbx").arg(folder, QLatin1String(name));
    QFile out(path);
    // An empty result from the encoder is treated as a failure, and it is tested first so that an
    // existing file is not truncated for nothing. A short write counts as a failure too, and
    // either one ends the program with status 1.
    if (file.empty() || !out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char*>(file.data()), qint64(file.size())) != qint64(file.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    ++gCount;
}

// Draws the whole set once at the current gScale, and main calls it once per scale. The numbers
// become the file names, and a number used twice would silently overwrite the earlier picture.
// Mind the ranges the sets take up: three ids for a button, four for an arrow button.
void DrawSkin() {
    Save(TrayIcon(32, true), 130);
    // The small icon shares its id with the large one, and the suffix keeps the two files apart.
    Save(TrayIcon(16, true), 130, "_16");
    Save(TrayIcon(32, false), 133);
    Save(TrayIcon(16, false), 133, "_16");

    Save(MainBackground(), 140);
    Save(Lamp(false), 141);
    Save(Lamp(true), 142);
    Save(Progress(0), 143);
    Save(Progress(1), 144);
    Save(Progress(2), 145);
    ButtonSet(150, 1, 139, 30, QStringLiteral("EXIT"));
    ButtonSet(153, 1, 139, 29, QStringLiteral("HIDE"));
    ButtonSet(156, 1, 139, 29, QStringLiteral("SETTINGS"));
    ButtonSet(159, 1, 139, 30, QStringLiteral("WEBSITE"));
    ButtonSet(162, 1, 139, 29, QStringLiteral("OFFICIAL"));
    ButtonSet(165, 1, 139, 29, QStringLiteral("COMMUNITY"));
    // The lit versions of the two list buttons, with the same size and label as 162 to 167, so
    // that one can replace the other in place.
    ButtonSet(168, 1, 139, 29, QStringLiteral("OFFICIAL"), true);
    ButtonSet(171, 1, 139, 29, QStringLiteral("COMMUNITY"), true);

    Save(PaneBackground(0), 176);
    Save(PaneBackground(1), 177);
    Save(PaneBackground(2), 178);
    Save(Strip(true), 179);
    Save(Strip(false), 181);

    Save(Arrow(13, 12, false, false), 185);
    Save(Arrow(11, 11, false, true), 186);
    Save(Arrow(11, 11, true, true), 187);
    Save(Arrow(13, 12, true, false), 188);
    Save(Track(272), 189);
    Save(ThumbPart(2, true), 190);
    Save(ThumbPart(1, true), 191);
    Save(ThumbPart(0, true), 192);
    Save(ThumbPart(2, false), 193);
    Save(ThumbPart(1, false), 194);
    Save(ThumbPart(0, false), 195);
    Save(Track(247), 196);

    ArrowButtonSet(210, true);
    ArrowButtonSet(214, false);

    ButtonSet(200, 1, 100, 22, QStringLiteral("CANCEL"));
    ButtonSet(203, 1, 100, 22, QStringLiteral("SUBMIT"));
    Save(MessageBoxBackground(false), 230);
    ButtonSet(239, -1, 100, 22, QStringLiteral("OK"));
    Save(MessageBoxBackground(true), 240);
    ButtonSet(243, -1, 100, 22, QStringLiteral("NO"));
    ButtonSet(246, -1, 100, 22, QStringLiteral("YES"));
    Save(DialogBackground(true), 260);
    Save(DialogBackground(false), 269);
    Save(SettingsBackground(), 280);
    ButtonSet(281, 1, SettingsLayout::kBrowseWidth, SettingsLayout::kBrowseHeight, QStringLiteral("..."));
    Save(RecentlyRemovedBackground(), 290);
    // As wide as the list in the dialog's layout, where the other panes use the default width.
    Save(PaneBackground(3, RecentlyRemovedLayout::kListW), 291);
    ButtonSet(250, 1, 100, 22, QStringLiteral("PUT BACK"));
    ButtonSet(253, 1, 100, 22, QStringLiteral("CLOSE"));
}

} // namespace

int main(int argc, char** argv) {
    // The platform plugin is chosen when the application object is created, so the default has to
    // be set before that. Offscreen lets the tool run without a display, and a value already set
    // in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts need this object, so it has to exist before anything is drawn. It also removes Qt's
    // own options from argc and argv, which is why the arguments are counted after it.
    QGuiApplication app(argc, argv);
    // Has to come before the normal case, which also accepts three arguments and would take
    // --icons for the output folder.
    if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("--icons"))
        return SaveAppIcons(QString::fromLocal8Bit(argv[2]));
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [<demo pictures folder>]\n"
                             "       %s --icons <output folder>\n", argv[0], argv[0]);
        return 2;
    }
    gOut = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(gOut)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // The 2x pictures are the same drawings in the same units, only finer.
    for (const int scale : {1, 2}) {
        gScale = scale;
        DrawSkin();
    }
    // Back to 1 for the demo pictures, which would otherwise come out as textures of twice the
    // size.
    gScale = 1;

    if (argc == 3) {
        const QString demo = QString::fromLocal8Bit(argv[2]);
        if (!QDir().mkpath(demo)) {
            std::fprintf(stderr, "cannot create %s\n", argv[2]);
            return 1;
        }
        SaveDemo(demo, StarfallTitle(), xpr0::kDxt1, "starfall-title");
        SaveDemo(demo, StarfallSave(), xpr0::kDxt1, "starfall-save");
        SaveDemo(demo, KartTitle(), xpr0::kDxt1, "kart-title");
        SaveDemo(demo, DungeonTitle(), xpr0::kDxt1, "dungeon-title");
        // The shield needs the format with a full alpha channel for its soft transparent edge. The
        // four pictures above are opaque and use the compressed one.
        SaveDemo(demo, DungeonSave(), xpr0::kA8R8G8B8, "dungeon-save");
    }

    std::printf("%d pictures written\n", gCount);
    return 0;
}
