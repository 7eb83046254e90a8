#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

namespace tarvelo {

// A picture control: draws its picture stretched over the whole control,
// proportions not kept, and reports a left-button click (press and release on
// the control) through OnClick.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent = nullptr);

    const QImage& GetPicture() const { return Picture; }
    void SetPicture(const QImage& picture);

    std::function<void(QObject* Sender)> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage Picture;
    bool Pressed = false;
};

} // namespace tarvelo
