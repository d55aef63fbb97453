#pragma once
// The window of a whiteboard test host program: a 34-pixel button bar above the dock that holds
// the whiteboard, as in the main window.
#include <QHBoxLayout>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

namespace trv::test {

struct THostWindow {
  QWidget window;
  QWidget* bar = nullptr;
  QHBoxLayout* row = nullptr;  // the bar's buttons, left to right
  QWidget* dock = nullptr;

  explicit THostWindow(const QString& title) {
    window.setWindowTitle(title);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bar = new QWidget(&window);
    bar->setFixedHeight(34);
    row = new QHBoxLayout(bar);
    row->setContentsMargins(2, 2, 2, 2);
    column->addWidget(bar);
    dock = new QWidget(&window);
    dock->setObjectName(QStringLiteral("DockPanel"));
    column->addWidget(dock, 1);
  }
};

}  // namespace trv::test
