// Draws every image the application compiles in under ":/images/" and writes the
// resource list beside them. Run through scripts/gen_images.sh; the PNGs are committed,
// so this is needed only to change the look.
//
// One design throughout: a deep-blue title strip, white pages, light-blue accents;
// labels on the per-language buttons are drawn with real fonts (Liberation Sans for
// Latin scripts, Noto CJK, Noto Sans Arabic) so every language reads properly.

#include <cmath>
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

// Shared palette for the frame, the buttons and the pages; kDeepBlue and kPaleBlue are also the
// outer and inner window edge colours.
const QColor kDeepBlue(22, 78, 160);
const QColor kBlue(41, 110, 200);
const QColor kBrightBlue(63, 142, 230);
const QColor kPaleBlue(170, 205, 245);
const QColor kAccent(139, 184, 241);
const QColor kTextBlue(91, 135, 201);

// Folder that every saved name is relative to; main sets it before any drawing, because save() and
// animation() resolve names against it.
QString out_dir;
// Relative names of every file written under out_dir, in the order written; write_resource_list
// sorts them into the resource list, so files written without save() must be added here by hand,
// as animation() and application_icon() do.
QStringList written;

// Starts each image fully transparent in premultiplied ARGB, so any pixel a drawing leaves
// untouched stays clear in the PNG.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Writes under out_dir, creating subfolders such as "system" or "multilang/de" first, then records
// the name for the resource list; a failed write ends the program with status 1 before any list is
// written.
void save(const QImage& image, const QString& name) {
    const QString path = QDir(out_dir).filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    written << name;
}

// QPainter with antialiasing switched on for shapes, text and scaled pixmaps; every use calls
// end() or leaves scope before the image is saved, so all drawing has reached the image.
struct painter_s : QPainter {
    explicit painter_s(QImage* image) : QPainter(image) {
        setRenderHint(QPainter::Antialiasing);
        setRenderHint(QPainter::TextAntialiasing);
        setRenderHint(QPainter::SmoothPixmapTransform);
    }
};

// Builds an ordered family list: the Latin family first, then one CJK family picked by language
// code ("hk" and "jp" get their own, every other code the simplified one), then Arabic and a
// general fallback, so glyphs missing from one family come from the next.
QFont ui_font(int pixel_size, bool bold, const QString& code = QString()) {
    QFont font;
    QStringList families{QStringLiteral("Liberation Sans")};
    if (code == QLatin1String("hk"))
        families << QStringLiteral("Noto Sans CJK TC");
    else if (code == QLatin1String("jp"))
        families << QStringLiteral("Noto Sans CJK JP");
    else
        families << QStringLiteral("Noto Sans CJK SC");
    families << QStringLiteral("Noto Sans Arabic") << QStringLiteral("DejaVu Sans");
    font.setFamilies(families);
    font.setPixelSize(pixel_size);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Largest font (down to `min_px`) at which `text`, word-wrapped, fits the rectangle.
QFont fitted_font(const QString& text, const QRectF& box, int max_px, int min_px, bool bold,
                  const QString& code, int flags) {
    // Tries sizes from max_px down to min_px + 1, measuring with word wrap so a label may take
    // several lines; if none fits, min_px is returned without measuring. Example: max 12, min 8
    // tests 12, 11, 10 and 9, then falls back to 8.
    for (int px = max_px; px > min_px; --px) {
        const QFont font = ui_font(px, bold, code);
        const QRectF need = QFontMetricsF(font).boundingRect(box, flags | Qt::TextWordWrap, text);
        if (need.width() <= box.width() && need.height() <= box.height()) return font;
    }
    return ui_font(min_px, bold, code);
}

// ---------------------------------------------------------------- icons (white lines)

void icon_document_restore(QPainter& p, const QRectF& r, const QColor& c) {
    // The icon is drawn on a 32-unit grid and scaled by the box width alone, so boxes are expected
    // to be square; save() and restore() keep the transform and pens from reaching the caller.
    const double s = r.width() / 32.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    QPainterPath page;
    page.moveTo(7, 2);
    page.lineTo(19, 2);
    page.lineTo(25, 8);
    page.lineTo(25, 30);
    page.lineTo(7, 30);
    page.closeSubpath();
    p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(page);
    // The folded corner: a short stroke down and across from (19,2) to (25,8), matching the page's
    // cut edge.
    p.drawPolyline(QPolygonF({QPointF(19, 2), QPointF(19, 8), QPointF(25, 8)}));
    // A circular arrow: the file comes back.
    p.drawArc(QRectF(10, 12, 12, 12), 100 * 16, 280 * 16);
    // The triangle sits at the arc's start point, about (15, 12): Qt angles are sixteenths of a
    // degree counter-clockwise from three o'clock, so the arc starts at 100° and sweeps 280°,
    // leaving an 80° gap.
    p.setBrush(c);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(14.5, 9.5), QPointF(18.5, 12.5), QPointF(14.0, 14.8)}));
    p.restore();
}

void icon_partition(QPainter& p, const QRectF& r, const QColor& c) {
    const double s = r.width() / 32.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    p.setPen(QPen(c, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Start 90° is twelve o'clock and a negative span runs clockwise, so the solid wedge covers
    // 90° down to -20° and the translucent one continues from -20° for another 80°.
    p.drawPie(QRectF(3, 3, 26, 26), 90 * 16, -110 * 16);
    // Same colour at alpha 120 of 255 for the second wedge.
    p.setBrush(QColor(c.red(), c.green(), c.blue(), 120));
    p.drawPie(QRectF(3, 3, 26, 26), -20 * 16, -80 * 16);
    p.setBrush(c);
    p.drawEllipse(QPointF(16, 16), 2.2, 2.2);
    p.restore();
}

void icon_magnifier(QPainter& p, const QRectF& r, const QColor& c, bool bits) {
    const double s = r.width() / 32.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    // bits adds a 3×3 grid of 3-unit squares at 5-unit pitch, spanning 9 to 22 on both axes,
    // mostly within the lens circle from 5 to 21.
    if (bits) {
        // Raw sectors behind the lens: three rows of bytes.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(c.red(), c.green(), c.blue(), 110));
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) p.drawRect(QRectF(9 + col * 5, 9 + row * 5, 3, 3));
    }
    p.setPen(QPen(c, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 5, 16, 16));
    // The handle uses a thicker pen than the ring and starts at (20,20), near the ring's lower
    // right edge.
    p.setPen(QPen(c, 4.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 20), QPointF(27, 27));
    p.restore();
}

void icon_folder_arrow(QPainter& p, const QRectF& r, const QColor& c) {
    const double s = r.width() / 32.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    QPainterPath folder;
    folder.moveTo(3, 8);
    folder.lineTo(12, 8);
    folder.lineTo(15, 11);
    folder.lineTo(29, 11);
    folder.lineTo(29, 27);
    folder.lineTo(3, 27);
    folder.closeSubpath();
    p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(folder);
    p.drawLine(QPointF(11, 19), QPointF(21, 19));
    p.drawPolyline(QPolygonF({QPointF(17, 15), QPointF(21, 19), QPointF(17, 23)}));
    p.restore();
}

void icon_disk(QPainter& p, const QRectF& r) {
    // The disk uses a 20-unit grid rather than 32: a rounded box shaded top to bottom, with a
    // divider line and a green light.
    const double s = r.width() / 20.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    QLinearGradient g(0, 4, 0, 16);
    g.setColorAt(0, QColor(236, 242, 250));
    g.setColorAt(1, QColor(176, 192, 214));
    p.setPen(QPen(QColor(92, 112, 140), 1.0));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1.5, 5.5, 17, 10), 2, 2);
    p.setPen(QPen(QColor(120, 138, 164), 1.0));
    p.drawLine(QPointF(3, 12.5), QPointF(17, 12.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 200, 90));
    p.drawEllipse(QPointF(15, 9), 1.2, 1.2);
    p.restore();
}

// ---------------------------------------------------------------- window frame

void frame_images() {
    {
        // The rounded rectangle is 112 high but clipped to the 100-pixel image, so only its top
        // corners are round and its bottom edge runs straight into the page.
        QImage top = canvas(800, 100);
        painter_s p(&top);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, 800, 112), 8, 8);
        QLinearGradient g(0, 0, 0, 100);
        g.setColorAt(0.0, QColor(30, 92, 176));
        g.setColorAt(0.25, kBlue);
        g.setColorAt(1.0, QColor(52, 128, 216));
        p.setClipRect(0, 0, 800, 100);
        p.fillPath(shape, g);
        // Gloss on the upper part and a thin light line at the very top.
        QLinearGradient gloss(0, 0, 0, 40);
        gloss.setColorAt(0, QColor(255, 255, 255, 60));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(shape, gloss);
        p.setPen(QPen(QColor(22, 70, 140), 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel offset puts the one-pixel outline on pixel centres so it stays sharp; the
        // lines at y 1.5 and 99.5 do the same.
        p.drawPath(shape.translated(0.5, 0.5));
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawLine(QPointF(8, 1.5), QPointF(792, 1.5));
        // The bottom of the strip meets the page: a pale line.
        p.setPen(QPen(kPaleBlue, 1));
        p.drawLine(QPointF(3, 99.5), QPointF(797, 99.5));
        p.end();
        save(top, QStringLiteral("system/so.png"));
    }
    // Window edge colours from the outside in; the side strips and the bottom piece both index
    // this array.
    const QColor side[] = {kDeepBlue, QColor(52, 128, 216), kPaleBlue};
    {
        QImage left = canvas(3, 539), right = canvas(3, 539);
        // The left strip runs outside-in from x 0 and the right one mirrors it through 2 - x, so
        // both put deep blue on the window's outer edge.
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 539; ++y) {
                left.setPixelColor(x, y, side[x]);
                right.setPixelColor(2 - x, y, side[x]);
            }
        save(left, QStringLiteral("system/sl.png"));
        save(right, QStringLiteral("system/sr.png"));
    }
    {
        // 3-pixel corners, 4 stretched middle pixels; the outermost corner pixel is
        // clear so the bottom corners look rounded.
        QImage bottom = canvas(10, 4);
        // Each pixel takes the smaller of its distance from the side and from the bottom, capped
        // at 2. In the bottom row (y 3) that is 0, so the row is deep blue across. In the top row
        // x 0, 1 and 2 give deep, middle and pale, and x 3 to 6 clamp to pale, so the edge bends
        // round the corner.
        for (int x = 0; x < 10; ++x)
            for (int y = 0; y < 4; ++y) {
                const int from_side = std::min(x, 9 - x);
                const int inset = std::min(from_side, 3 - y);
                bottom.setPixelColor(x, y, side[std::min(inset, 2)]);
            }
        // Clearing the two outermost bottom pixels rounds the corners.
        bottom.setPixelColor(0, 3, Qt::transparent);
        bottom.setPixelColor(9, 3, Qt::transparent);
        save(bottom, QStringLiteral("system/su.png"));
    }
    {
        // A 5×50 vertical gradient from pale blue to white, saved as the background band.
        QImage band = canvas(5, 50);
        painter_s p(&band);
        QLinearGradient g(0, 0, 0, 50);
        g.setColorAt(0, QColor(226, 240, 253));
        g.setColorAt(1, QColor(255, 255, 255));
        p.fillRect(band.rect(), g);
        p.end();
        save(band, QStringLiteral("background/bai.png"));
    }
}

void logo_image() {
    QImage logo = canvas(107, 77);
    painter_s p(&logo);
    // A disk platter with a magnifier over it, and the product name under them.
    const QPointF centre(38, 30);
    // The platter is a radial gradient with two track rings and a blue hub, all round the same
    // centre.
    QRadialGradient platter(centre, 24);
    platter.setColorAt(0, QColor(255, 255, 255));
    platter.setColorAt(1, QColor(205, 225, 250));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    p.setBrush(platter);
    p.drawEllipse(centre, 23, 23);
    p.setPen(QPen(QColor(120, 165, 225), 1));
    p.setBrush(Qt::NoBrush);
    for (double radius : {17.0, 11.0}) p.drawEllipse(centre, radius, radius);
    p.setBrush(QColor(80, 130, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(centre, 4, 4);
    // The handle is drawn before the lens, so the lens drawn afterwards overlaps its inner end.
    p.setPen(QPen(QColor(255, 196, 60), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(70, 46), QPointF(84, 60));
    p.setPen(QPen(Qt::white, 3.5));
    p.setBrush(QColor(255, 255, 255, 70));
    p.drawEllipse(QPointF(62, 38), 12, 12);
    // The name is centred in the bottom 18-pixel band under the platter.
    p.setFont(ui_font(13, true));
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 58, 107, 18), Qt::AlignCenter, QStringLiteral("Kestrafind"));
    p.end();
    save(logo, QStringLiteral("top/logo.png"));
}

// ---------------------------------------------------------------- system buttons

enum class glyph { close, maximize, restore, minimize, settings };

// Three images per glyph: state 1 has no fill, state 2 a light overlay and state 3 a dark one, and
// close gets red overlays instead. Each name gets the state appended, e.g. system/quiButton2.png.
void system_button(glyph kind, const QString& name) {
    for (int state = 1; state <= 3; ++state) {
        QImage image = canvas(30, 21);
        painter_s p(&image);
        // Inset half a pixel inside the 30×21 image; c below is its centre.
        const QRectF r(0.5, 0.5, 29, 20);
        if (state == 2)
            p.fillRect(r, kind == glyph::close ? QColor(224, 67, 67) : QColor(255, 255, 255, 55));
        if (state == 3)
            p.fillRect(r, kind == glyph::close ? QColor(176, 40, 40) : QColor(0, 30, 80, 70));
        p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF c(15, 10.5);
        switch (kind) {
            case glyph::close:
                p.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
                p.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
                break;
            case glyph::maximize:
                // Maximize is a 9×8 frame with an extra line one unit under its top edge, which
                // thickens the title bar.
                p.drawRect(QRectF(c.x() - 4.5, c.y() - 4, 9, 8));
                p.drawLine(c + QPointF(-4.5, -3), c + QPointF(4.5, -3));
                break;
            case glyph::restore:
                // Restore is a front window plus a polyline that traces only the visible top and
                // right edges of the window behind it.
                p.drawRect(QRectF(c.x() - 5, c.y() - 1.5, 7, 6));
                p.drawPolyline(QPolygonF({c + QPointF(-2.5, -1.5), c + QPointF(-2.5, -4.5),
                                          c + QPointF(4.5, -4.5), c + QPointF(4.5, 1.5),
                                          c + QPointF(2, 1.5)}));
                break;
            case glyph::minimize:
                p.drawLine(c + QPointF(-4.5, 3), c + QPointF(4.5, 3));
                break;
            case glyph::settings:
                for (double dy : {-3.5, 0.0, 3.5})
                    p.drawLine(c + QPointF(-5, dy), c + QPointF(5, dy));
                break;
        }
        p.end();
        save(image, QStringLiteral("system/%1%2.png").arg(name).arg(state));
    }
}

// ---------------------------------------------------------------- per-language buttons

struct language_labels_s {
    // Language code: it names the multilang subfolder and selects the CJK family in ui_font.
    const char* code;
    const char16_t* top[3];  // Undelete Files, Partition Recovery, Raw Recovery
    // Label for the filled start button; resume labels the white one.
    const char16_t* start;
    const char16_t* resume;
};

// Each row yields three top buttons and two home buttons in three states each, so every language
// adds 15 images.
const language_labels_s kLabels[] = {
    {"en",
     {u"Undelete Files", u"Partition Recovery", u"Raw Recovery"},
     u"Start Scan",
     u"Resume Recovery"},
    {"de",
     {u"Dateien wiederherstellen", u"Partitionen wiederherstellen", u"RAW-Tiefenscan"},
     u"Scan starten",
     u"Wiederherstellung fortsetzen"},
    {"fr",
     {u"Récupérer des fichiers", u"Récupérer des partitions", u"Récupération RAW"},
     u"Lancer l'analyse",
     u"Reprendre la récupération"},
    {"es",
     {u"Recuperar archivos", u"Recuperar particiones", u"Recuperación RAW"},
     u"Iniciar análisis",
     u"Reanudar la recuperación"},
    {"cn", {u"恢复已删除文件", u"恢复分区", u"RAW 深度恢复"}, u"开始扫描", u"继续恢复"},
    {"hk", {u"恢復已刪除檔案", u"恢復分割區", u"RAW 深度恢復"}, u"開始掃描", u"繼續恢復"},
    {"it",
     {u"Recupera file eliminati", u"Recupera partizioni", u"Recupero RAW"},
     u"Avvia scansione",
     u"Riprendi il recupero"},
    {"jp",
     {u"削除ファイルの復元", u"パーティション復元", u"RAW 復元"},
     u"スキャン開始",
     u"復元を再開"},
    {"pt",
     {u"Recuperar arquivos", u"Recuperar partições", u"Recuperação RAW"},
     u"Iniciar verificação",
     u"Retomar recuperação"},
    {"nl",
     {u"Bestanden herstellen", u"Partities herstellen", u"RAW-herstel"},
     u"Scan starten",
     u"Herstel hervatten"},
    {"ar",
     {u"استعادة الملفات المحذوفة", u"استعادة الأقسام", u"استعادة RAW"},
     u"بدء الفحص",
     u"استئناف الاستعادة"},
};

// button is 1-based (1 to 3) and picks both the label at top[button - 1] and the icon; for example
// button 2 in state 3 for "de" is saved as multilang/de/btn_top23.png.
void top_button(const language_labels_s& lang, int button) {
    const QString code = QString::fromLatin1(lang.code);
    const QString label = QString::fromUtf16(lang.top[button - 1]);
    for (int state = 1; state <= 3; ++state) {
        QImage image = canvas(95, 70);
        painter_s p(&image);
        const QRectF r(1, 1, 93, 68);
        // State 2 draws a light rounded highlight and state 3 a dark one; state 1 leaves the image
        // clear behind the icon.
        if (state == 2) {
            p.setPen(QPen(QColor(255, 255, 255, 110), 1));
            p.setBrush(QColor(255, 255, 255, 45));
            p.drawRoundedRect(r, 6, 6);
        } else if (state == 3) {
            p.setPen(QPen(QColor(0, 30, 80, 90), 1));
            p.setBrush(QColor(0, 30, 80, 70));
            p.drawRoundedRect(r, 6, 6);
        }
        // State 3 shifts the icon and text one pixel right and down.
        const double shift = state == 3 ? 1 : 0;
        const QRectF icon(31.5 + shift, 5 + shift, 32, 32);
        if (button == 1) icon_document_restore(p, icon, Qt::white);
        if (button == 2) icon_partition(p, icon, Qt::white);
        if (button == 3) icon_magnifier(p, icon, Qt::white, true);
        // The label gets the 89×29 area under the 32-pixel icon and shrinks from 12 px toward 8 px
        // until its wrapped form fits.
        const QRectF text_box(3 + shift, 39 + shift, 89, 29);
        const int flags = Qt::AlignHCenter | Qt::AlignTop;
        p.setFont(fitted_font(label, text_box, 12, 8, true, code, flags));
        p.setPen(Qt::white);
        p.drawText(text_box, flags | Qt::TextWordWrap, label);
        p.end();
        save(image,
             QStringLiteral("multilang/%1/btn_top%2%3.png").arg(code).arg(button).arg(state));
    }
}

// A large rounded button: filled blue (primary) or white with a blue border (secondary).
void big_button(QImage* image, bool primary, int state, const QString& label, const QString& code,
                bool scan_icon) {
    // The painter lives until this function returns, so all drawing is done before the caller
    // saves the image.
    painter_s p(image);
    // Insetting 6 px at the sides and 8 at top and bottom leaves room for the shadow rings.
    const QRectF r = QRectF(image->rect()).adjusted(6, 8, -6, -8);
    const double shift = state == 3 ? 1.5 : 0;
    // Soft shadow under the button.
    for (int i = 0; i < 5; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(22, 78, 160, 14 - i * 2));
        p.drawRoundedRect(r.translated(0, 2).adjusted(-i, -i + 2, i, i), 14 + i, 14 + i);
    }
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    if (primary) {
        // State 2 lightens both stops to 118% and state 3 calls lighter(82), which darkens, since
        // a factor below 100 gives a darker colour.
        const int lift = state == 2 ? 18 : state == 3 ? -18 : 0;
        g.setColorAt(0, QColor(72, 155, 240).lighter(100 + lift));
        g.setColorAt(1, QColor(30, 100, 192).lighter(100 + lift));
        p.setPen(QPen(QColor(22, 78, 160), 1));
    } else {
        // The white button keeps white on top, except in state 3, and deepens its lower colour
        // with each state.
        g.setColorAt(0, state == 3 ? QColor(214, 232, 252) : Qt::white);
        g.setColorAt(1, state == 1   ? QColor(232, 243, 255)
                        : state == 2 ? QColor(210, 230, 253)
                                     : QColor(196, 220, 250));
        p.setPen(QPen(kAccent, 2));
    }
    p.setBrush(g);
    p.drawRoundedRect(r, 14, 14);
    // Gloss over the upper half, inset 2 px, fading from white at alpha 70 to clear.
    if (primary) {
        QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.center().y()));
        gloss.setColorAt(0, QColor(255, 255, 255, 70));
        gloss.setColorAt(1, QColor(255, 255, 255, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(r.adjusted(2, 2, -2, -r.height() / 2), 12, 12);
    }
    const QColor ink = primary ? QColor(Qt::white) : QColor(29, 93, 179);
    // A 52-pixel icon sits 22 px in from the left, centred vertically; the text box starts 88 px
    // in and ends 20 px before the right edge. For the 330×106 start button, r is 318×90, so the
    // text box is 210×78.
    const QRectF icon(r.left() + 22 + shift, r.center().y() - 26 + shift, 52, 52);
    if (scan_icon)
        icon_magnifier(p, icon, ink, false);
    else
        icon_folder_arrow(p, icon, ink);
    const QRectF text_box(r.left() + 88 + shift, r.top() + 6 + shift, r.width() - 108,
                          r.height() - 12);
    const int flags = Qt::AlignVCenter | Qt::AlignLeft;
    p.setFont(fitted_font(label, text_box, 26, 12, true, code, flags));
    p.setPen(ink);
    p.drawText(text_box, flags | Qt::TextWordWrap, label);
}

// The filled start button is 330 wide and the white resume button 323; each is saved in three
// states under the language folder.
void home_buttons(const language_labels_s& lang) {
    const QString code = QString::fromLatin1(lang.code);
    for (int state = 1; state <= 3; ++state) {
        QImage start = canvas(330, 106);
        big_button(&start, true, state, QString::fromUtf16(lang.start), code, true);
        save(start, QStringLiteral("multilang/%1/btn_start_scan%2.png").arg(code).arg(state));
        QImage resume = canvas(323, 106);
        big_button(&resume, false, state, QString::fromUtf16(lang.resume), code, false);
        save(resume, QStringLiteral("multilang/%1/btn_resume_recovery%2.png").arg(code).arg(state));
    }
}

// ---------------------------------------------------------------- pages

void small_button(const QString& name, QSize size, bool primary, int state) {
    // name carries a %1 that is filled with the state, e.g. partition_search/btn_wai_2.png.
    QImage image = canvas(size.width(), size.height());
    painter_s p(&image);
    const QRectF r = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    // State 2 lightens the gradient to 115% and state 3 darkens it; pure white cannot get lighter,
    // so the white button's top stop changes only in state 3.
    const int lift = state == 2 ? 15 : state == 3 ? -15 : 0;
    if (primary) {
        g.setColorAt(0, QColor(78, 158, 240).lighter(100 + lift));
        g.setColorAt(1, QColor(36, 104, 196).lighter(100 + lift));
        p.setPen(QPen(QColor(26, 84, 166), 1));
    } else {
        g.setColorAt(0, QColor(255, 255, 255).lighter(100 + lift));
        g.setColorAt(1, QColor(222, 236, 252).lighter(100 + lift));
        p.setPen(QPen(kAccent, 1));
    }
    p.setBrush(g);
    p.drawRoundedRect(r, 5, 5);
    // The one-pixel highlight under the top edge is left out in state 3.
    if (state != 3) {
        p.setPen(QPen(QColor(255, 255, 255, 80), 1));
        p.drawLine(QPointF(r.left() + 5, r.top() + 1.5), QPointF(r.right() - 5, r.top() + 1.5));
    }
    p.end();
    save(image, name.arg(state));
}

void page_images() {
    for (int state = 1; state <= 3; ++state)
        small_button(QStringLiteral("partition_search/btn_wai_%1.png"), {100, 30}, true, state);
    // Pause, Stop and Save on the scan results page.
    for (int state = 1; state <= 3; ++state)
        small_button(QStringLiteral("partition_search/btn_start_%1.png"), {80, 30}, true, state);
    // The form's own pictures for the home buttons; replaced by the per-language ones.
    for (int state = 1; state <= 3; ++state) {
        // The home form's own images reuse big_button with English labels at a much smaller size.
        QImage scan = canvas(111, 41);
        big_button(&scan, true, state, QStringLiteral("Scan"), QStringLiteral("en"), true);
        save(scan, QStringLiteral("home/buttonscan%1.png").arg(state));
        QImage resume = canvas(121, 41);
        big_button(&resume, false, state, QStringLiteral("Resume"), QStringLiteral("en"), false);
        save(resume, QStringLiteral("home/buttonrecovery%1.png").arg(state));
    }
    {
        // Info panel: a rounded pale gradient box with a blue stripe down its left side.
        QImage panel = canvas(692, 188);
        painter_s p(&panel);
        const QRectF r(1, 1, 690, 186);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, QColor(248, 252, 255));
        g.setColorAt(1, QColor(234, 244, 255));
        p.setPen(QPen(kAccent, 1.5));
        p.setBrush(g);
        p.drawRoundedRect(r, 10, 10);
        // A blue stripe at the left and faint rules under the three text lines
        // (the page draws its lines at 50, 100 and 150 pixels from the panel top).
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(63, 142, 230));
        p.drawRoundedRect(QRectF(1, 18, 5, 152), 2, 2);
        p.setPen(QPen(QColor(211, 231, 255), 1));
        // Rules sit at half-pixel y so each one-pixel line covers a single row.
        for (int y : {62, 112, 162}) p.drawLine(QPointF(15, y + 0.5), QPointF(675, y + 0.5));
        p.end();
        save(panel, QStringLiteral("home/wenzi.png"));
    }
    {
        QImage drives = canvas(20, 20);
        painter_s p(&drives);
        icon_disk(p, QRectF(0, 0, 20, 20));
        p.end();
        save(drives, QStringLiteral("partition_search/drives.png"));
    }
    // Two 10×18 bars that differ only in colour, saved as red.png and green.png.
    for (bool red : {true, false}) {
        QImage bar = canvas(10, 18);
        painter_s p(&bar);
        QLinearGradient g(0, 0, 0, 18);
        g.setColorAt(0, red ? QColor(245, 120, 110) : QColor(120, 200, 120));
        g.setColorAt(0.5, red ? QColor(222, 64, 56) : QColor(72, 170, 80));
        g.setColorAt(1, red ? QColor(190, 40, 36) : QColor(48, 140, 60));
        p.fillRect(bar.rect(), g);
        p.end();
        save(bar, red ? QStringLiteral("partition_search/red.png")
                      : QStringLiteral("partition_search/green.png"));
    }
    // check1.png is the empty box and check2.png the ticked one.
    for (bool checked : {false, true}) {
        QImage box = canvas(14, 14);
        painter_s p(&box);
        p.setPen(QPen(checked ? kBlue : kAccent, 1));
        p.setBrush(checked ? kBrightBlue : QColor(Qt::white));
        p.drawRoundedRect(QRectF(0.5, 0.5, 13, 13), 2.5, 2.5);
        if (checked) {
            p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(3.5, 7), QPointF(6, 9.8), QPointF(10.8, 4)}));
        }
        p.end();
        save(box, checked ? QStringLiteral("partition_search/check2.png")
                          : QStringLiteral("partition_search/check1.png"));
    }
    {
        QImage found = canvas(48, 48);
        painter_s p(&found);
        // The disk is drawn at 40 units, twice its 20-unit grid, with a green badge and a white
        // tick at its lower right.
        icon_disk(p, QRectF(2, 4, 40, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60, 170, 80));
        p.drawEllipse(QPointF(36, 34), 10, 10);
        p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(31.5, 34), QPointF(35, 37.5), QPointF(41, 30.5)}));
        p.end();
        save(found, QStringLiteral("partition_search/icon_found1.png"));
    }
    {
        QImage bar = canvas(250, 10);
        painter_s p(&bar);
        QLinearGradient g(0, 0, 0, 10);
        g.setColorAt(0, QColor(110, 178, 248));
        g.setColorAt(1, QColor(40, 110, 205));
        p.fillRect(bar.rect(), g);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 45));
        // Diagonal stripes every 20 px; starting at -10 lets the first parallelogram enter from
        // the left edge, so the left end of the bar is striped too.
        for (int x = -10; x < 250; x += 20)
            p.drawPolygon(QPolygonF(
                {QPointF(x, 10), QPointF(x + 10, 0), QPointF(x + 20, 0), QPointF(x + 10, 10)}));
        p.end();
        save(bar, QStringLiteral("partition_search/loding_on.png"));
    }
    {
        QImage folder = canvas(16, 16);
        painter_s p(&folder);
        p.setPen(QPen(QColor(200, 150, 40), 1));
        p.setBrush(QColor(250, 210, 100));
        // The tab is drawn first and the folder body over its lower part.
        p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);
        p.setBrush(QColor(252, 200, 70));
        p.drawRoundedRect(QRectF(1.5, 5.5, 13, 8.5), 1, 1);
        p.end();
        save(folder, QStringLiteral("recovery/folder.png"));
    }
}

// ---------------------------------------------------------------- animation (GIF)

// GIF writer for a few frames: a fixed 216-colour cube plus greys, codes written 9 bits
// wide with a clear code often enough that the table never grows past 9 bits (plain,
// uncompressed LZW, which every decoder reads).
class gif_writer {
public:
    // The palette is built first because the header writes it. It holds 6×6×6 = 216 cube colours
    // at steps of 51, then greys from 8 rising by 6 until there are 256 entries, which takes 40
    // greys (8 to 242).
    gif_writer(int w, int h) : width(w), height(h) {
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) palette.push_back(qRgb(r * 51, g * 51, b * 51));
        for (int i = 0; palette.size() < 256; ++i) {
            const int v = 8 + i * 6;
            palette.push_back(qRgb(v, v, v));
        }
        // Width and height are written as little-endian 16-bit words, then the flags byte and two
        // zero bytes come before the 768-byte colour table.
        bytes.append("GIF89a", 6);
        word(w);
        word(h);
        bytes.append(char(0xF7));  // global table, 8 bits, 256 entries
        bytes.append(char(0));
        bytes.append(char(0));
        for (QRgb c : palette) {
            bytes.append(char(qRed(c)));
            bytes.append(char(qGreen(c)));
            bytes.append(char(qBlue(c)));
        }
        // Loop for ever.
        bytes.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    }

    // Appends one frame covering the whole canvas from (0,0), with delay_cs in hundredths of a
    // second, followed by its pixel codes. Every pixel in width × height is read, so frame must be
    // at least that large.
    void add_frame(const QImage& frame, int delay_cs) {
        bytes.append("\x21\xF9\x04\x04", 4);
        word(delay_cs);
        bytes.append(char(0));
        bytes.append(char(0));
        bytes.append(char(0x2C));
        word(0);
        word(0);
        word(width);
        word(height);
        bytes.append(char(0));
        // With code size 8, 256 is the clear code and 257 the end code, and each pixel code 0 to
        // 255 is a palette index.
        bytes.append(char(8));  // minimum code size
        std::vector<int> codes;
        // A clear code goes first and again after every 250 pixel codes: after a clear the decoder
        // adds at most 249 entries from 258, reaching 507, so codes never need 10 bits, which
        // starts at 512.
        int since_clear = 0;
        codes.push_back(256);
        // Converting to RGB32 drops alpha, so pixel() gives opaque colours to nearest().
        const QImage rgb = frame.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (since_clear == 250) {
                    codes.push_back(256);
                    since_clear = 0;
                }
                codes.push_back(nearest(rgb.pixel(x, y)));
                ++since_clear;
            }
        codes.push_back(257);
        QByteArray packed;
        uint32_t accumulator = 0;
        int bits = 0;
        // Codes are packed 9 bits each, least significant bit first; for example the leading 256
        // sets only bit 8, so the first byte is 0x00 and one bit carries into the next code.
        for (int code : codes) {
            accumulator |= static_cast<uint32_t>(code) << bits;
            bits += 9;
            while (bits >= 8) {
                packed.append(char(accumulator & 0xFF));
                accumulator >>= 8;
                bits -= 8;
            }
        }
        // Leftover bits are flushed as a final partial byte.
        if (bits > 0) packed.append(char(accumulator & 0xFF));
        // Data goes out in sub-blocks, each a length byte (at most 255) followed by that many
        // bytes; the zero byte after the loop ends the frame's data.
        for (int i = 0; i < packed.size(); i += 255) {
            const int n = std::min<int>(255, static_cast<int>(packed.size()) - i);
            bytes.append(char(n));
            bytes.append(packed.mid(i, n));
        }
        bytes.append(char(0));
    }

    // Appends the trailer and returns the whole file; call it once, after the last frame.
    QByteArray finish() {
        bytes.append(char(0x3B));
        return bytes;
    }

private:
    // Little-endian 16-bit value; only the low 16 bits of v are kept.
    void word(int v) {
        bytes.append(char(v & 0xFF));
        bytes.append(char((v >> 8) & 0xFF));
    }
    // Searches all 256 entries for the smallest weighted squared distance, counting green 4, red 3
    // and blue 2; on a tie the lower index wins because the comparison is strict.
    int nearest(QRgb c) const {
        int best = 0;
        int best_distance = 1 << 30;
        for (size_t i = 0; i < palette.size(); ++i) {
            const int dr = qRed(c) - qRed(palette[i]);
            const int dg = qGreen(c) - qGreen(palette[i]);
            const int db = qBlue(c) - qBlue(palette[i]);
            const int d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
            if (d < best_distance) {
                best_distance = d;
                best = static_cast<int>(i);
            }
        }
        return best;
    }

    int width, height;
    std::vector<QRgb> palette;
    QByteArray bytes;
};

void animation() {
    // 12 frames at 8 hundredths of a second each make a loop of 0.96 s.
    const int frames = 12;
    gif_writer gif(130, 86);
    for (int f = 0; f < frames; ++f) {
        // Frames are opaque RGB32 on white, since the writer has no transparent colour.
        QImage frame(130, 86, QImage::Format_RGB32);
        frame.fill(Qt::white);
        painter_s p(&frame);
        const QPointF centre(65, 43);
        p.setPen(QPen(QColor(153, 204, 255), 2));
        p.setBrush(QColor(230, 242, 255));
        p.drawEllipse(centre, 32, 32);
        p.setPen(QPen(QColor(153, 204, 255), 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 22, 22);
        p.drawEllipse(centre, 12, 12);
        // The read head sweeps the platter.
        const double angle = 2 * M_PI * f / frames;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(102, 153, 255));
        p.drawPie(QRectF(centre.x() - 32, centre.y() - 32, 64, 64),
                  static_cast<int>(-angle * 180 / M_PI * 16), 40 * 16);
        p.setBrush(QColor(51, 102, 204));
        p.drawEllipse(centre, 4, 4);
        // The lens follows an ellipse 30 wide and 18 high around the centre; its handle is drawn
        // before the white lens.
        const QPointF lens(centre.x() + 30 * std::cos(angle), centre.y() + 18 * std::sin(angle));
        p.setPen(QPen(QColor(255, 153, 0), 5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(lens + QPointF(8, 8), lens + QPointF(17, 17));
        p.setPen(QPen(QColor(0, 51, 153), 3));
        p.setBrush(QColor(255, 255, 255));
        p.drawEllipse(lens, 11, 11);
        p.end();
        gif.add_frame(frame, 8);
    }
    // The GIF bytes are written with QFile rather than save(), so the name is added to written by
    // hand below; a failed open or write exits with status 1.
    const QString path = QDir(out_dir).filePath(QStringLiteral("recovery/ani.gif"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(gif.finish()) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    written << QStringLiteral("recovery/ani.gif");
}

// The application icon, drawn on a 48-unit grid and scaled to any size: the window icon
// (top.ico) and the desktop theme's icons come from this one drawing. icon_svg() below
// states the same shapes as SVG; change both together.
QImage draw_icon(int size) {
    QImage icon = canvas(size, size);
    painter_s p(&icon);
    // Everything below is in 48-unit coordinates; at size 16 the scale is 1/3.
    p.scale(size / 48.0, size / 48.0);
    QLinearGradient g(0, 0, 0, 48);
    g.setColorAt(0, QColor(72, 155, 240));
    g.setColorAt(1, QColor(22, 78, 160));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 46, 46), 10, 10);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(QPointF(20, 20), 11, 11);
    p.setPen(QPen(QColor(255, 196, 60), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(29, 29), QPointF(38, 38));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(20, 20), 3, 3);
    p.end();
    return icon;
}

const char* const icon_svg =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" viewBox=\"0 0 48 48\">\n"
    "  <defs>\n"
    "    <linearGradient id=\"body\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"48\" gradientUnits=\"userSpaceOnUse\">\n"
    "      <stop offset=\"0\" stop-color=\"#489bf0\"/>\n"
    "      <stop offset=\"1\" stop-color=\"#164ea0\"/>\n"
    "    </linearGradient>\n"
    "  </defs>\n"
    "  <rect x=\"1\" y=\"1\" width=\"46\" height=\"46\" rx=\"10\" ry=\"10\" fill=\"url(#body)\"/>\n"
    "  <circle cx=\"20\" cy=\"20\" r=\"11\" fill=\"#ffffff\" fill-opacity=\"0.157\"\n"
    "          stroke=\"#ffffff\" stroke-opacity=\"0.784\" stroke-width=\"1.5\"/>\n"
    "  <line x1=\"29\" y1=\"29\" x2=\"38\" y2=\"38\" stroke=\"#ffc43c\" stroke-width=\"5\"\n"
    "        stroke-linecap=\"round\"/>\n"
    "  <circle cx=\"20\" cy=\"20\" r=\"3\" fill=\"#ffffff\"/>\n"
    "</svg>\n";

void application_icon() {
    // Saves a 48-pixel rendering as top.ico in out_dir, converted from the premultiplied canvas to
    // plain ARGB32; failure exits with status 1.
    const QString path = QDir(out_dir).filePath(QStringLiteral("top.ico"));
    if (!draw_icon(48).convertToFormat(QImage::Format_ARGB32).save(path, "ICO")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    written << QStringLiteral("top.ico");
}

// The icon in the desktop's hicolor theme layout, installed by the build.
void theme_icons(const QString& resources) {
    // Theme icons go under the resources folder itself, not out_dir, and are not recorded in
    // written, so they stay out of the resource list.
    const QDir theme(QDir(resources).filePath(QStringLiteral("icons/hicolor")));
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // The single arg() fills both %1 places, e.g. "48x48/apps".
        const QString folder = theme.filePath(QStringLiteral("%1x%1/apps").arg(size));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("kestrafind.png"));
        if (!draw_icon(size).convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
    }
    const QString folder = theme.filePath(QStringLiteral("scalable/apps"));
    QDir().mkpath(folder);
    // The scalable SVG goes beside the sized PNGs; Truncate drops any longer earlier file.
    QFile svg(QDir(folder).filePath(QStringLiteral("kestrafind.svg")));
    if (!svg.open(QIODevice::WriteOnly | QIODevice::Truncate) || svg.write(icon_svg) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(svg.fileName()));
        std::exit(1);
    }
}

// Must run after every image is written, as it lists only what written holds at that point.
// Sorting makes the list independent of drawing order, and each name gets the "images/" prefix,
// matching out_dir inside the resources folder.
void write_resource_list(const QString& qrc) {
    QFile file(qrc);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(qrc));
        std::exit(1);
    }
    QTextStream out(&file);
    out << "<!-- Written by tools/gen_images.cpp; run scripts/gen_images.sh. -->\n";
    out << "<RCC>\n  <qresource prefix=\"/\">\n";
    written.sort();
    for (const QString& name : written) out << "    <file>images/" << name << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is set before QGuiApplication exists, so the tool paints images and
    // text without a display; the application object must exist before fonts are used.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_FOLDER\n", argv[0]);
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    // Every saved image name resolves under RESOURCES_FOLDER/images.
    out_dir = QDir(resources).filePath(QStringLiteral("images"));
    // Drawing order only sets the order of written, which gets sorted later; the resource list
    // alone must come last.
    frame_images();
    logo_image();
    system_button(glyph::close, QStringLiteral("quiButton"));
    system_button(glyph::maximize, QStringLiteral("maxButton"));
    system_button(glyph::restore, QStringLiteral("resumeButton"));
    system_button(glyph::minimize, QStringLiteral("minButton"));
    system_button(glyph::settings, QStringLiteral("settingButton"));
    // For each language: three top buttons, then the two home buttons.
    for (const auto& lang : kLabels) {
        for (int b = 1; b <= 3; ++b) top_button(lang, b);
        home_buttons(lang);
    }
    page_images();
    animation();
    application_icon();
    theme_icons(resources);
    write_resource_list(QDir(resources).filePath(QStringLiteral("images.qrc")));
    std::printf("%lld images written to %s\n", static_cast<long long>(written.size()),
                qPrintable(out_dir));
    return 0;
}
