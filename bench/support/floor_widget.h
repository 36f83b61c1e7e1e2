#pragma once

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QWidget>

namespace lanternix::bench {

// The least a full-screen window does to show a new frame: a fill and a full-screen blit.
class FloorWidget : public QWidget {
public:
    explicit FloorWidget(QSize size = QSize(1920, 1080))
        : m_picture(size, QImage::Format_ARGB32_Premultiplied) {
        m_picture.fill(QColor(40, 60, 90));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(QPointF(0, 0), m_picture);
    }

private:
    QImage m_picture;
};

} // namespace lanternix::bench
