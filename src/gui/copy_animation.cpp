/*
 * Paints two folders and, while the timer runs, a sheet passing between them. Play starts an 80 ms
 * timer, and each tick advances frame_ modulo kFrames and repaints. Stop halts the timer, resets
 * the frame and repaints, so the sheet disappears. Only the folders stay drawn whenever the widget
 * is idle.
 */
#include "gui/copy_animation.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <algorithm>

namespace imgmgr::gui {

namespace {

void DrawFolder(QPainter& painter, const QRectF& box) {
  const QColor body(0xE8, 0xC0, 0x4A);
  const QColor edge(0x9A, 0x74, 0x10);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(box.left(), box.top(), box.width() * 0.45, box.height() * 0.3), 2, 2);
  painter.setPen(QPen(edge, 1));
  painter.setBrush(body.darker(110));
  painter.drawPath(tab);
  painter.setBrush(body);
  painter.drawRoundedRect(QRectF(box.left(), box.top() + box.height() * 0.18, box.width(), box.height() * 0.82), 2,
                          2);
}

void DrawSheet(QPainter& painter, const QRectF& box) {
  painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
  painter.setBrush(Qt::white);
  painter.drawRect(box);
  painter.setPen(QPen(QColor(0x40, 0x60, 0xB0), 1));
  for (int line = 1; line <= 3; ++line) {
    // The three ruled lines lie at 1/4.5, 2/4.5 and 3/4.5 of the sheet's height.
    const qreal y = box.top() + box.height() * line / 4.5;
    painter.drawLine(QPointF(box.left() + 2, y), QPointF(box.right() - 2, y));
  }
}

}  // namespace

CopyAnimation::CopyAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("Animate_Copy"));
  timer_->setInterval(80);
  connect(timer_, &QTimer::timeout, this, &CopyAnimation::NextFrame);
}

void CopyAnimation::Play() {
  frame_ = 0;
  timer_->start();
  update();
}

void CopyAnimation::Stop() {
  timer_->stop();
  frame_ = 0;
  update();
}

bool CopyAnimation::Playing() const { return timer_->isActive(); }

void CopyAnimation::NextFrame() {
  frame_ = (frame_ + 1) % kFrames;
  update();
}

void CopyAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal h = height();
  const qreal w = width();
  // The folder width is bounded by both height and width, so both folders fit in a narrow widget.
  const qreal folderW = std::min(h * 0.62, w * 0.34);
  const QRectF from(2, h * 0.35, folderW, h * 0.6);
  const QRectF to(w - folderW - 2, h * 0.35, folderW, h * 0.6);
  DrawFolder(painter, from);
  DrawFolder(painter, to);
  if (!Playing()) return;
  // The sheet rises out of the left folder and drops into the right one along an arc.
  const qreal t = static_cast<qreal>(frame_) / (kFrames - 1);
  const qreal startX = from.center().x();
  const qreal endX = to.center().x();
  const qreal x = startX + (endX - startX) * t;
  // 4t(1-t) is 0 at both ends and 1 at t = 0.5. With h = 100, y goes from 45 up to 5 and back down
  // to 45.
  const qreal y = h * 0.45 - (h * 0.4) * 4 * t * (1 - t);
  const qreal sheetW = h * 0.32;
  DrawSheet(painter, QRectF(x - sheetW / 2, y - sheetW * 0.6, sheetW, sheetW * 1.25));
}

}  // namespace imgmgr::gui
