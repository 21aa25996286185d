#pragma once
// Title-strip buttons of a skinned window. They are not widgets: the window keeps them
// in a list, paints them in its compositing pass and drives them from its own mouse
// handlers.

#include <array>

#include <QPainter>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

inline constexpr int kButtonNormal = 0;
inline constexpr int kButtonHover = 1;
inline constexpr int kButtonPressed = 2;

template <class T>
class button_c {
public:
    // A member function of the owning window run on a click; null runs nothing.
    using action_t = void (T::*)();

    button_c() = default;
    button_c(const button_c&) = delete;
    button_c& operator=(const button_c&) = delete;

    virtual void setup(const QString& normal, const QString& hover, const QString& pressed,
                       const QRect& button_rect, const QString& button_text) {
        set_images(normal, hover, pressed);
        rect = button_rect;
        text = button_text;
    }
    // `p` and `window` are in window coordinates.
    virtual bool hit_test(const QPoint& p, const QRect& window) const = 0;
    virtual void paint(QPainter& painter, const QRect& window) const = 0;
    // The rectangle the button covers in a window of rectangle `window`.
    virtual QRect placed(const QRect& window) const = 0;
    // Replaces the three pictures; rect, state and action stay.
    virtual void set_images(const QString& normal, const QString& hover, const QString& pressed) {
        images = {QPixmap(normal), QPixmap(hover), QPixmap(pressed)};
    }
    virtual ~button_c() = default;

    const QPixmap& image(int for_state) const { return images[static_cast<size_t>(for_state)]; }

    std::array<QPixmap, 3> images;  // normal, hover, pressed; a missing image is null
    int state = kButtonNormal;
    QRect rect;
    QString text;  // never shown
    action_t action = nullptr;
};

// Placed from the window's right edge, so it stays in the corner when the window grows:
// rect.x() is the distance of the button's right edge from the window's right edge.
template <class T>
class system_button_c : public button_c<T> {
public:
    bool hit_test(const QPoint& p, const QRect& window) const override {
        const int mirrored = window.right() - p.x();
        return this->rect.left() <= mirrored && mirrored <= this->rect.right() &&
               this->rect.top() <= p.y() && p.y() <= this->rect.bottom();
    }
    void paint(QPainter& painter, const QRect& window) const override {
        painter.drawPixmap(window.right() - this->rect.right(), this->rect.top(),
                           this->image(this->state));
    }
    QRect placed(const QRect& window) const override {
        return {window.right() - this->rect.right(), this->rect.top(), this->rect.width(),
                this->rect.height()};
    }
};

// Placed from the window's top-left corner.
template <class T>
class top_button_c : public button_c<T> {
public:
    bool hit_test(const QPoint& p, const QRect&) const override { return this->rect.contains(p); }
    void paint(QPainter& painter, const QRect&) const override {
        painter.drawPixmap(this->rect.topLeft(), this->image(this->state));
    }
    QRect placed(const QRect&) const override { return this->rect; }
};
