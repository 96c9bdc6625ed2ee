#pragma once
// The file-copy animation of the transfer display: a sheet flying from one folder to the
// other, as the desktop shows a copy in progress.
#include <QWidget>

class QTimer;

namespace imgmgr::gui {

class CopyAnimation final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFrames = 16;

  explicit CopyAnimation(QWidget* parent = nullptr);
  void Play();
  void Stop();
  bool Playing() const;
  int Frame() const { return frame_; }
  QSize sizeHint() const override { return {80, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void NextFrame();

  QTimer* timer_ = nullptr;
  int frame_ = 0;
};

}  // namespace imgmgr::gui
