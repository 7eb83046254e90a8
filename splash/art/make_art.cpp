// Draws the program's artwork and icon:
//   tarvelo_make_art SPLASH-JPEG ICON-DIRECTORY
// writes the splash picture (baseline JPEG, 24-bit, 308 x 332) and, into the
// icon directory, tarvelo.png (32 x 32, 16-colour palette) and tarvelo.ico
// (the same picture, 4 bits per pixel). Needs a font "Liberation Sans";
// QT_QPA_PLATFORM=offscreen runs it without a display.

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <vector>

namespace {

// ---- the splash picture -------------------------------------------------

// A heartbeat blip on the trace: up, down below the line, back.
void AddBeat(QPainterPath& path, qreal x, qreal base, qreal height) {
    // Continues from the path's current point, so the caller must have called moveTo first. The
    // first line is the flat run up to the beat. Since y grows downward, base - height is the
    // peak; a height of 24 peaks 24 above the line and dips 10.8 below it.
    path.lineTo(x - 6, base);
    path.lineTo(x - 3, base - height);
    path.lineTo(x + 1, base + height * 0.45);
    path.lineTo(x + 4, base);
}

void DrawGlowingPath(QPainter& p, const QPainterPath& path, const QColor& colour) {
    // The widest and faintest stroke goes first and the narrower ones on top, so the colour gets
    // stronger toward the middle. The thin, lighter core is drawn last, or the glow would tint it.
    for (int width : {9, 5}) {
        QColor glow = colour;
        glow.setAlpha(width == 9 ? 40 : 90);
        p.setPen(QPen(glow, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.setPen(QPen(colour.lighter(125), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
}

QImage DrawSplash() {
    const int w = 308, h = 332;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Sky: pale and plain at the top left, where the version is written.
    QLinearGradient sky(0, 0, w * 0.35, h);
    sky.setColorAt(0.0, QColor(0xF6, 0xF9, 0xFC));
    sky.setColorAt(0.45, QColor(0xDC, 0xE8, 0xF4));
    sky.setColorAt(1.0, QColor(0x9F, 0xBD, 0xDC));
    p.fillRect(image.rect(), sky);

    // Faint contour lines in the background, right half only.
    p.setPen(QPen(QColor(0x7E, 0xA3, 0xCA, 50), 1));
    // The curves end at x = 320, past the picture's width of 308, so they run off the edge instead
    // of stopping short of it.
    for (int i = 0; i < 7; ++i) {
        QPainterPath contour;
        const qreal y = 40 + i * 22;
        contour.moveTo(130, y + 30);
        contour.cubicTo(180, y - 10, 240, y + 40, 320, y);
        p.drawPath(contour);
    }

    // The watched host: a globe with ping rings around it.
    const QPointF host(232, 86);
    // Radii go 31, 42, 53, 64 while alpha falls 150, 115, 80, 45, so the rings fade outward.
    // drawArc takes sixteenths of a degree, counter-clockwise from three o'clock: from 110 through
    // 220 degrees leaves the rings open toward the upper right.
    for (int ring = 0; ring < 4; ++ring) {
        QColor c(0x2F, 0x7B, 0xC9);
        c.setAlpha(150 - ring * 35);
        p.setPen(QPen(c, 2.2 - ring * 0.35));
        p.setBrush(Qt::NoBrush);
        const qreal r = 31 + ring * 11;
        p.drawArc(QRectF(host.x() - r, host.y() - r, 2 * r, 2 * r), 110 * 16, 220 * 16);
    }
    QRadialGradient globe(host + QPointF(-7, -8), 30);
    globe.setColorAt(0, QColor(0x7F, 0xC4, 0xFF));
    globe.setColorAt(1, QColor(0x1B, 0x4F, 0x8C));
    p.setBrush(globe);
    p.setPen(QPen(QColor(0x12, 0x36, 0x60), 1.5));
    p.drawEllipse(host, 23, 23);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xE6, 0xF2, 0xFF, 150), 1));
    p.drawEllipse(host, 10, 23);
    p.drawLine(host + QPointF(-23, 0), host + QPointF(23, 0));
    // The two arcs are the upper half of one ellipse and the lower half of another, so these
    // parallels bulge away from the equator.
    p.drawArc(QRectF(host.x() - 21, host.y() - 19, 42, 16), 0, 180 * 16);
    p.drawArc(QRectF(host.x() - 21, host.y() + 3, 42, 16), 180 * 16, 180 * 16);

    // The watching machine: a small monitor.
    const QRectF screen(40, 104, 54, 38);
    p.setPen(QPen(QColor(0x1D, 0x3B, 0x5E), 1.5));
    p.setBrush(QColor(0x2A, 0x4E, 0x78));
    p.drawRoundedRect(screen, 4, 4);
    p.setBrush(QColor(0x0C, 0x1E, 0x35));
    p.drawRect(screen.adjusted(4, 4, -4, -4));
    p.setBrush(QColor(0x2A, 0x4E, 0x78));
    p.drawRect(QRectF(61, 142, 12, 7));
    p.drawRoundedRect(QRectF(50, 148, 34, 5), 2, 2);
    QPainterPath blip;
    blip.moveTo(47, 124);
    AddBeat(blip, 62, 124, 9);
    AddBeat(blip, 80, 124, 9);
    blip.lineTo(87, 124);
    // The brush still holds the case colour, and drawPath would fill the blip with it if it were
    // not cleared.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x5B, 0xF0, 0x9A), 1.3));
    p.drawPath(blip);

    // The echo path between them, with packets on the way.
    QPainterPath link;
    link.moveTo(96, 114);
    link.cubicTo(130, 70, 170, 60, 206, 80);
    QPen dashed(QColor(0x2F, 0x7B, 0xC9), 2, Qt::DashLine, Qt::RoundCap);
    // Dash lengths are in units of the pen's width, so 3 at width 2 means 6 pixels on and 6 off,
    // before the round caps lengthen the dashes.
    dashed.setDashPattern({3, 3});
    p.setPen(dashed);
    p.drawPath(link);
    const qreal packets[] = {0.25, 0.55, 0.82};
    // The fractions run from the monitor's end of the link (0) to the globe's end (1), and the
    // dots grow larger and more opaque on the way: alpha 110, 170, 230.
    for (int i = 0; i < 3; ++i) {
        QColor c(0xFF, 0xA6, 0x2B);
        c.setAlpha(110 + i * 60);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(link.pointAtPercent(packets[i]), 3.2 + i * 0.6, 3.2 + i * 0.6);
    }

    // The name.
    QFont title(QStringLiteral("Liberation Sans"));
    // Sizes are set in pixels, not points, so the lettering fits its fixed boxes whatever
    // resolution the platform reports.
    title.setPixelSize(38);
    title.setBold(true);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(title);
    p.setPen(QColor(0x14, 0x33, 0x59));
    p.drawText(QRectF(0, 160, w, 46), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Tarvelo"));
    QFont motto(QStringLiteral("Liberation Sans"));
    motto.setPixelSize(12);
    motto.setLetterSpacing(QFont::AbsoluteSpacing, 2.2);
    p.setFont(motto);
    p.setPen(QColor(0x2E, 0x55, 0x82));
    p.drawText(QRectF(0, 202, w, 16), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("PING  \u00B7  WATCH  \u00B7  LOG"));

    // The trace of a test: replies, an outage, replies again.
    const QRectF scope(16, 228, w - 32, 88);
    p.setPen(QPen(QColor(0x5C, 0x82, 0xAE), 1.5));
    p.setBrush(QColor(0x0B, 0x1D, 0x33));
    p.drawRoundedRect(scope, 7, 7);
    p.setPen(QPen(QColor(0x1C, 0x3A, 0x5C), 1));
    for (qreal x = scope.left() + 20; x < scope.right() - 4; x += 20)
        p.drawLine(QPointF(x, scope.top() + 5), QPointF(x, scope.bottom() - 5));
    for (qreal y = scope.top() + 18; y < scope.bottom() - 4; y += 18)
        p.drawLine(QPointF(scope.left() + 5, y), QPointF(scope.right() - 5, y));

    // The three traces share this base line and leave gaps of 8 pixels: replies from 26 to 128,
    // the outage from 136 to 186, replies again from 194 to 284. The outage runs 18 lower, with
    // its crosses just above the dashes.
    const qreal base = 276;
    QPainterPath before;
    before.moveTo(26, base);
    for (qreal x : {48.0, 80.0, 112.0})
        AddBeat(before, x, base, 24);
    before.lineTo(128, base);
    DrawGlowingPath(p, before, QColor(0x3D, 0xDC, 0x84));

    QPainterPath outage;
    outage.moveTo(136, base + 18);
    outage.lineTo(186, base + 18);
    QPen down(QColor(0xF0, 0x55, 0x4B), 2, Qt::DashLine, Qt::RoundCap);
    down.setDashPattern({2, 3});
    p.setPen(down);
    p.drawPath(outage);
    p.setPen(QPen(QColor(0xF0, 0x55, 0x4B), 1.8, Qt::SolidLine, Qt::RoundCap));
    for (qreal x : {146.0, 161.0, 176.0}) {
        p.drawLine(QPointF(x - 3, base + 8), QPointF(x + 3, base + 14));
        p.drawLine(QPointF(x + 3, base + 8), QPointF(x - 3, base + 14));
    }

    QPainterPath after;
    after.moveTo(194, base);
    for (qreal x : {214.0, 246.0, 278.0})
        AddBeat(after, x, base, 24);
    after.lineTo(284, base);
    DrawGlowingPath(p, after, QColor(0x3D, 0xDC, 0x84));

    // Painting is ended before the image is handed back, so no painter is still active on it.
    p.end();
    return image;
}

// ---- the icon --------------------------------------------------------------

// The sixteen colours of the classic VGA palette.
const QRgb Vga[16] = {
    qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00), qRgb(0x80, 0x80, 0x00),
    qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80), qRgb(0x00, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
    qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0xFF, 0xFF, 0x00),
    qRgb(0x00, 0x00, 0xFF), qRgb(0xFF, 0x00, 0xFF), qRgb(0x00, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF),
};
// The palette entry the PNG uses for transparency instead (magenta is not used).
constexpr int Transparent = 13;

QImage DrawIconArgb() {
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Without this fill the corners outside the rounded
    // square would not reliably be transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(QColor(0x00, 0x00, 0x80));
    // The half-pixel offsets centre the 1-pixel pen on whole pixels, so the straight edges stay
    // sharp under antialiasing. The grid lines are shifted for the same reason.
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    // Grid of the scope.
    p.setPen(QPen(QColor(0x00, 0x80, 0x80), 1));
    for (int x = 8; x < 32; x += 8)
        p.drawLine(QPointF(x + 0.5, 3), QPointF(x + 0.5, 29));
    p.drawLine(QPointF(3, 8.5), QPointF(29, 8.5));
    p.drawLine(QPointF(3, 24.5), QPointF(29, 24.5));
    // The pulse.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(QColor(0x00, 0xFF, 0x00), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const QPoint trace[] = {{3, 17}, {10, 17}, {13, 7}, {17, 25}, {20, 14}, {22, 17}, {25, 17}};
    p.drawPolyline(trace, 7);
    // The host answering.
    p.setPen(QPen(QColor(0xFF, 0xFF, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    p.drawEllipse(QRect(24, 14, 5, 5));
    p.end();
    return image;
}

// Takes the entry with the smallest squared RGB distance; alpha is ignored, so the caller sorts
// out transparent pixels first. On a tie the lower index stays. Grey 0x60 is 3072 from entry 8
// (0x80) and 27648 from black, so it becomes 8.
int Nearest(QRgb colour) {
    int best = 0;
    long bestDistance = -1;
    for (int i = 0; i < 16; ++i) {
        if (i == Transparent)
            continue;
        const long dr = qRed(colour) - qRed(Vga[i]);
        const long dg = qGreen(colour) - qGreen(Vga[i]);
        const long db = qBlue(colour) - qBlue(Vga[i]);
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// The icon as palette indices; transparent pixels get `Transparent`.
QImage QuantiseIcon(const QImage& argb) {
    QImage indexed(argb.size(), QImage::Format_Indexed8);
    QVector<QRgb> table(Vga, Vga + 16);
    // The table must be set before setPixel, which here takes an index into it. Entry 13 gives up
    // its magenta for alpha 0.
    table[Transparent] = qRgba(0, 0, 0, 0);
    indexed.setColorTable(table);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            // The palette has no partial transparency, so blended edge pixels go one way or the
            // other: alpha 127 becomes transparent, 128 solid.
            indexed.setPixel(x, y, qAlpha(c) < 128 ? Transparent : Nearest(c));
        }
    return indexed;
}

// A Windows icon file with one 32 x 32 image of 4 bits per pixel.
QByteArray IcoFile(const QImage& indexed) {
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default, while the icon format is little-endian, so this
    // must come before the first field.
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 xorSize = 32 * 16, andSize = 32 * 4;
    // Header 40, palette 64, colours 512 and mask 128 make 744 bytes. They start at offset 22,
    // after the 6-byte and 16-byte directory parts.
    const quint32 imageSize = 40 + 16 * 4 + xorSize + andSize;
    out << quint16(0) << quint16(1) << quint16(1); // ICONDIR
    out << quint8(32) << quint8(32) << quint8(16) << quint8(0) << quint16(1) << quint16(4)
        << imageSize << quint32(6 + 16); // ICONDIRENTRY
    // The height is given as 64, twice the picture's, because the format counts the colour rows
    // and the mask rows together.
    out << quint32(40) << qint32(32) << qint32(64) << quint16(1) << quint16(4) << quint32(0)
        << quint32(xorSize + andSize) << qint32(0) << qint32(0) << quint32(16)
        << quint32(0); // BITMAPINFOHEADER
    // Palette entries are stored blue, green, red, zero. This is the plain Vga table, so entry 13
    // is still magenta here, but no pixel refers to it.
    for (QRgb c : Vga)
        out << quint8(qBlue(c)) << quint8(qGreen(c)) << quint8(qRed(c)) << quint8(0);
    for (int y = 31; y >= 0; --y) // bottom row first
        for (int x = 0; x < 32; x += 2) {
            auto index = [&](int px) {
                const int i = indexed.pixelIndex(px, y);
                // Transparent pixels must be black in the colour data: where the mask keeps the
                // background, the colour is XORed onto it, and only 0 leaves it unchanged.
                return i == Transparent ? 0 : i;
            };
            // Two pixels share a byte, the left one in the high half: indices 4 and 10 give 0x4A.
            // A row takes 16 bytes, already the multiple of 4 that the format asks for.
            out << quint8((index(x) << 4) | index(x + 1));
        }
    for (int y = 31; y >= 0; --y) {
        quint32 mask = 0; // most significant bit first: 1 = transparent
        for (int x = 0; x < 32; ++x)
            if (indexed.pixelIndex(x, y) == Transparent)
                mask |= 0x80000000u >> x;
        // Written byte by byte from the top, since the little-endian stream would put the
        // rightmost eight pixels first if given the whole number.
        out << quint8(mask >> 24) << quint8(mask >> 16) << quint8(mask >> 8) << quint8(mask);
    }
    return data;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // A short write counts as failure, and the flush brings out errors in writing buffered data
    // while they can still be returned. Truncating drops the old contents before the new ones are
    // written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.flush();
}

} // namespace

int main(int argc, char** argv) {
    // Fonts and text drawing need the application object, so it comes first. It may also remove
    // options meant for Qt from argv, which is why argc is checked only afterwards.
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SPLASH-JPEG ICON-DIRECTORY\n", argv[0]);
        return 2;
    }
    const QString splashPath = QString::fromLocal8Bit(argv[1]);
    const QDir iconDir(QString::fromLocal8Bit(argv[2]));

    QImageWriter jpeg(splashPath, "jpeg");
    jpeg.setQuality(92);
    jpeg.setProgressiveScanWrite(false);
    jpeg.setOptimizedWrite(false);
    if (!jpeg.write(DrawSplash())) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(jpeg.errorString()));
        return 1;
    }

    // Both icon files come from this one indexed image, so their pixels agree. If the PNG cannot
    // be saved, the ICO is not tried; the splash picture written before stays in place.
    const QImage icon = QuantiseIcon(DrawIconArgb());
    if (!icon.save(iconDir.filePath(QStringLiteral("tarvelo.png")), "png") ||
        !WriteFile(iconDir.filePath(QStringLiteral("tarvelo.ico")), IcoFile(icon))) {
        std::fprintf(stderr, "%s: cannot write the icons into %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
