#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>

#include "gui/forms.h"

namespace imgmgr::gui {

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // The image disk: a dark box with a lit front edge.
  const QRectF drive(s * 0.06, s * 0.52, s * 0.88, s * 0.40);
  QLinearGradient driveShade(drive.topLeft(), drive.bottomLeft());
  driveShade.setColorAt(0, QColor(0x70, 0x78, 0x88));
  driveShade.setColorAt(1, QColor(0x30, 0x36, 0x44));
  painter.setPen(QPen(QColor(0x20, 0x22, 0x2A), s / 32));
  painter.setBrush(driveShade);
  painter.drawRoundedRect(drive, s * 0.06, s * 0.06);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0xE0, 0x60));
  painter.drawEllipse(QPointF(drive.right() - s * 0.12, drive.bottom() - s * 0.11), s * 0.04, s * 0.04);

  // The disc, standing in front of it.
  const QPointF centre(s * 0.42, s * 0.42);
  const qreal radius = s * 0.36;
  QRadialGradient shine(centre, radius, QPointF(s * 0.30, s * 0.28));
  shine.setColorAt(0, QColor(0xF4, 0xF8, 0xFF));
  shine.setColorAt(0.55, QColor(0xB8, 0xC8, 0xE8));
  shine.setColorAt(0.8, QColor(0xE8, 0xD0, 0xF0));
  shine.setColorAt(1, QColor(0x90, 0xA0, 0xC0));
  painter.setPen(QPen(QColor(0x50, 0x58, 0x70), s / 32));
  painter.setBrush(shine);
  painter.drawEllipse(centre, radius, radius);
  painter.setBrush(QColor(0xD8, 0xDC, 0xE4));
  painter.drawEllipse(centre, radius * 0.28, radius * 0.28);
  painter.setBrush(Qt::white);
  painter.drawEllipse(centre, radius * 0.1, radius * 0.1);
  return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace imgmgr::gui
