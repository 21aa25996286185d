#pragma once
// The painted horizontal progress bar of the partition page and the scan results page:
// a textured done part, a plain remaining part, and "NN%" centred on top.

#include <QBrush>
#include <QColor>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

class progress_bar_c : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~progress_bar_c() override;

    // Loads the texture of the done part, stores the remaining part's colour, value 0.
    void set_images(const QString& image_path, const QColor& background_colour);
    // Clamped to 0..1.
    void set_value(double fraction);
    double value() const { return fraction; }
    void draw(QPainter* painter, const QRect& rect) const;

    // The caption for a fraction: the percentage cut to an integer, "99%" for 0.999.
    static QString caption(double fraction);

private:
    QPixmap texture;
    QBrush done_brush;
    QColor background;
    double fraction = 0.0;
};
