#pragma once
// Small widgets of the updater's window: the update animation and a clickable label.

#include <QLabel>
#include <QWidget>

class QTimer;

namespace kovo {

// A printer receiving data: frames painted on a timer (no picture file needed).
class CUpdateAnimation : public QWidget {
  Q_OBJECT
 public:
  explicit CUpdateAnimation(QWidget* parent = nullptr);
  void Play();  // from the first frame, repeating without end
  void Stop();  // and back to the still picture
  bool IsPlaying() const;
  int Frame() const { return m_frame; }
  void SetFrame(int frame);
  QSize sizeHint() const override { return {64, 64}; }
  static constexpr int kFrames = 12;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTimer* m_timer;
  int m_frame = 0;
};

// A static text that reports clicks (the "Current Version:" label).
class CClickLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace kovo
