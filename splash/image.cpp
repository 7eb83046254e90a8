/*
 * Paints a stored image over the control's rectangle and turns a left press, followed by a left
 * release inside that rectangle, into a callback. A null image paints nothing.
 */
#include "image.h"

#include <QMouseEvent>
#include <QPainter>

namespace tarvelo {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::SetPicture(const QImage& picture) {
    Picture = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (Picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), Picture);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Pressed = true;
    event->accept();
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = Pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        Pressed = false;
    event->accept();
    // OnClick runs last, so neither the event nor Pressed is touched after it.
    if (click && OnClick)
        OnClick(this);
}

} // namespace tarvelo
