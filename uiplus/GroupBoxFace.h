#pragma once

#include <QGroupBox>

// A group box drawn as on the platform the templates come from: an etched
// frame whose top line runs through the middle of the title, so that the
// controls the template puts just under the title stay clear of the frame.
class GroupBoxFace : public QGroupBox {
 public:
  explicit GroupBoxFace(const QString& title) : QGroupBox(title) {}

  // In the face's own coordinates.
  QRect FrameRect() const;
  QRect TitleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
