/*
 * Keeps a fraction held within 0..1 and paints it as a background-coloured bar, with the texture
 * over the done part and the whole-number percentage centred on top.
 */
#include "partition/progress_bar.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

progress_bar_c::~progress_bar_c() = default;

void progress_bar_c::set_images(const QString& image_path, const QColor& background_colour) {
    texture.load(image_path);
    done_brush = QBrush(texture);
    background = background_colour;
    fraction = 0.0;
}

void progress_bar_c::set_value(double value) {
    // NaN becomes 0, because clamping NaN would give NaN back.
    fraction = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

QString progress_bar_c::caption(double value) {
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    return QStringLiteral("%1%").arg(static_cast<int>(clamped * 100));
}

void progress_bar_c::draw(QPainter* painter, const QRect& rect) const {
    painter->save();
    painter->fillRect(rect, background);
    const int left = rect.left();
    const int right = rect.left() + rect.width() - 1;
    // The width used is one pixel less than the rect's: a 450-pixel bar at 0.5 gets 224 done
    // pixels. A fraction too small to reach one pixel paints no texture.
    const int done = static_cast<int>((right - left) * fraction);
    if (done > 0) {
        // The texture starts at the bar's own corner, whatever the painter's origin.
        QBrush brush = done_brush;
        brush.setTransform(QTransform::fromTranslate(rect.left(), rect.top()));
        painter->fillRect(QRect(left, rect.top(), done, rect.height()), brush);
    }
    painter->setPen(Qt::black);
    painter->drawText(QRectF(rect), caption(fraction), QTextOption(Qt::AlignHCenter));
    painter->restore();
}
