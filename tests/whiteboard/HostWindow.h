#pragma once
// The window of a whiteboard test host program: a 34-pixel button bar above the dock that holds
// the whiteboard, as in the main window. Hosts print what the tests wait for, a line at a time.
#include <QHBoxLayout>
#include <QPoint>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

#include "DrawUnit.h"
#include "WhiteboardUnit.h"

namespace trv::test {

inline void Report(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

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

  // The tests' screen is 1280 x 720.
  void Show() {
    window.setGeometry(0, 0, 1280, 720);
    window.show();
  }

  // "CANVAS x y w h": where the current section's canvas is on screen.
  static void ReportCanvas(wb::TWhiteboard& board) {
    if (wb::TDrawForm* f = board.CurrentSection()) {
      const QPoint g = f->PaintBox->mapToGlobal(QPoint(0, 0));
      Report(QStringLiteral("CANVAS %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(f->PaintBox->width()).arg(f->PaintBox->height()));
    }
  }
};

}  // namespace trv::test
