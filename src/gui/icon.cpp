/*
 * Paints the program's icon and the host and disk button glyphs with QPainter onto transparent
 * square pixmaps. Every shape is placed as a fraction of the side, so one routine serves every
 * size. The public functions paint several sizes and gather them into one QIcon, from which Qt
 * picks the nearest size. Later shapes cover earlier ones.
 */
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
  // Pen widths of s/32 keep outlines in proportion: half a pixel at 16, two pixels at 64.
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
  // The light is placed from the box's bottom-right corner. At size 32 the box ends at 30.08 and
  // 29.44, so the light is centred at (26.24, 25.92) with a radius of 1.28.
  painter.drawEllipse(QPointF(drive.right() - s * 0.12, drive.bottom() - s * 0.11), s * 0.04, s * 0.04);

  // The disc, standing in front of it.
  const QPointF centre(s * 0.42, s * 0.42);
  const qreal radius = s * 0.36;
  // At size 48 the focal point is (14.4, 13.44) against a centre of (20.16, 20.16), which moves
  // the bright spot up and to the left.
  QRadialGradient shine(centre, radius, QPointF(s * 0.30, s * 0.28));
  shine.setColorAt(0, QColor(0xF4, 0xF8, 0xFF));
  shine.setColorAt(0.55, QColor(0xB8, 0xC8, 0xE8));
  shine.setColorAt(0.8, QColor(0xE8, 0xD0, 0xF0));
  shine.setColorAt(1, QColor(0x90, 0xA0, 0xC0));
  painter.setPen(QPen(QColor(0x50, 0x58, 0x70), s / 32));
  painter.setBrush(shine);
  // The disc spans 0.06 to 0.78 of the height and is painted after the box, which starts at 0.52,
  // so it covers the box's upper part.
  painter.drawEllipse(centre, radius, radius);
  painter.setBrush(QColor(0xD8, 0xDC, 0xE4));
  // Both hub rings keep the disc's outline pen, so each is drawn with the same border.
  painter.drawEllipse(centre, radius * 0.28, radius * 0.28);
  painter.setBrush(Qt::white);
  painter.drawEllipse(centre, radius * 0.1, radius * 0.1);
  return pixmap;
}

QPixmap DrawDiskGlyph(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // A hard disk seen from the top: case, platter, hub and head arm.
  const QRectF body(s * 0.12, s * 0.06, s * 0.76, s * 0.88);
  QLinearGradient shade(body.topLeft(), body.bottomRight());
  shade.setColorAt(0, QColor(0xB8, 0xC0, 0xCC));
  shade.setColorAt(1, QColor(0x70, 0x78, 0x88));
  painter.setPen(QPen(QColor(0x30, 0x34, 0x40), s / 32));
  painter.setBrush(shade);
  painter.drawRoundedRect(body, s * 0.08, s * 0.08);
  const QPointF centre(s * 0.5, s * 0.42);
  QRadialGradient platter(centre, s * 0.3, QPointF(s * 0.42, s * 0.34));
  platter.setColorAt(0, QColor(0xF0, 0xF4, 0xFA));
  platter.setColorAt(1, QColor(0x98, 0xA4, 0xB8));
  painter.setBrush(platter);
  painter.drawEllipse(centre, s * 0.3, s * 0.3);
  painter.setBrush(QColor(0x50, 0x58, 0x68));
  painter.drawEllipse(centre, s * 0.06, s * 0.06);
  // The head arm is a thick line with a round cap; s/14 is about 1.1 pixels wide at 16 and 3.4 at
  // 48.
  painter.setPen(QPen(QColor(0x30, 0x34, 0x40), s / 14, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(s * 0.74, s * 0.84), QPointF(s * 0.6, s * 0.5));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x40, 0xE0, 0x60));
  painter.drawEllipse(QPointF(s * 0.24, s * 0.84), s * 0.04, s * 0.04);
  return pixmap;
}

QPixmap DrawHostGlyph(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // An adapter card: a green board with chips, gold contacts and its bracket.
  const QRectF board(s * 0.06, s * 0.22, s * 0.80, s * 0.50);
  painter.setPen(QPen(QColor(0x10, 0x40, 0x20), s / 32));
  painter.setBrush(QColor(0x2E, 0x8B, 0x57));
  painter.drawRoundedRect(board, s * 0.04, s * 0.04);
  painter.setBrush(QColor(0x20, 0x22, 0x28));
  painter.drawRect(QRectF(s * 0.16, s * 0.32, s * 0.22, s * 0.18));
  painter.drawRect(QRectF(s * 0.46, s * 0.32, s * 0.14, s * 0.14));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0xE0, 0xB0, 0x30));
  // Six contacts step by 0.09 from 0.14, the last ending at 0.64. They start at 0.72, the board's
  // lower edge, so they hang below it.
  for (int pin = 0; pin < 6; ++pin) {
    painter.drawRect(QRectF(s * (0.14 + pin * 0.09), s * 0.72, s * 0.05, s * 0.12));
  }
  painter.setBrush(QColor(0xA8, 0xB0, 0xBC));
  // The bracket starts at 0.86, exactly where the board ends.
  painter.drawRect(QRectF(s * 0.86, s * 0.10, s * 0.08, s * 0.80));
  return pixmap;
}

}  // namespace

QIcon DiskGlyph() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(DrawDiskGlyph(size));
  return icon;
}

QIcon HostGlyph() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(DrawHostGlyph(size));
  return icon;
}

QIcon ApplicationIcon() {
  QIcon icon;
  // Only the application icon also gets a 64-pixel size.
  for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
  return icon;
}

}  // namespace imgmgr::gui
