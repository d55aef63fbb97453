#pragma once
// Driving the real main window in the document tests: controls found by their accessible names
// as a screen reader finds them, the open-file dialog answered as a teacher would, colours
// compared with a tolerance.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

#include "DisplayEnvironment.h"

namespace trv::test {

// A showing control with this accessible name, as a screen reader finds it.
inline QAbstractButton* ButtonNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets())
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isVisible() && b->accessibleName() == name) return b;
  return nullptr;
}

inline bool Press(const QString& name) {
  QAbstractButton* b = nullptr;
  if (!PumpUntil([&] { return (b = ButtonNamed(name)) && b->isEnabled(); })) return false;
  b->click();
  return true;
}

// Answers the next open-file dialog with path, as the teacher would.
inline void ChooseFileWhenAsked(const std::string& path) { AnswerFileDialog({QString::fromStdString(path)}); }

inline bool Near(QRgb a, uint32_t rgb, int tolerance = 40) {
  return std::abs(qRed(a) - int((rgb >> 16) & 255)) <= tolerance &&
         std::abs(qGreen(a) - int((rgb >> 8) & 255)) <= tolerance && std::abs(qBlue(a) - int(rgb & 255)) <= tolerance;
}

// Answers every message box that opens while owner lives (only the first one with firstOnly)
// with its OK or Yes button, and keeps the last text in *shown when given.
inline void AcceptMessageBoxes(QObject* owner, QString* shown, bool firstOnly = false) {
  auto* watcher = new QTimer(owner);
  QObject::connect(watcher, &QTimer::timeout, watcher, [shown, watcher, firstOnly] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (shown) *shown = box->text();
    QAbstractButton* yes = nullptr;
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QMessageBox::AcceptRole || box->buttonRole(b) == QMessageBox::YesRole) yes = b;
    if (yes)
      yes->click();
    else
      box->accept();
    if (firstOnly) watcher->deleteLater();
  });
  watcher->start(50);
}

}  // namespace trv::test
