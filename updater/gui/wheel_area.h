// WheelArea: the QML type "WheelArea" of module "QmlEx" 1.0, a plain item with two wheel signals.
#pragma once

#include <QQuickItem>

// Handles no input itself: the signals fire only when a page emits them (the pages forward wheel turns of their
// own mouse areas through it).
class WheelArea : public QQuickItem {
  Q_OBJECT
 public:
  explicit WheelArea(QQuickItem* parent = nullptr) : QQuickItem(parent) {}
  ~WheelArea() override = default;

  // Registers the type under "QmlEx" 1.0 as "WheelArea". Returns the type id qmlRegisterType gives.
  static int registerType();

 signals:
  void verticalWheel(int delta);
  void horizontalWheel(int delta);
};
