// The whiteboard with the teaching-aid flyout and the background menu, for use by hand and for
// the tests under a real X server. It prints where its canvas and buttons are on screen, where
// the background menu's items are when it opens, and on F9 the aids of the current section and
// the number of ink pixels.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

#include <map>

#include "HostWindow.h"
#include "BackgroundUnit.h"
#include "TeachingAidsUnit.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;
using trv::test::Report;
using trv::test::THostWindow;

namespace {

// Shows a whiteboard with a row of tool buttons and reports, as lines of text, what an outside
// driver needs to click and to check. The teaching-aid commands and a few of the board's own
// become buttons, while the background menu reports its items each time it opens. A key filter on
// the application turns F9 into a dump of the current section. Positions are reported only after
// the window is shown and the event loop is running.
QString Pt(TPointI p) { return QStringLiteral("%1,%2").arg(p.x).arg(p.y); }

void DumpSection(TWhiteboard& board) {
  TDrawForm* f = board.CurrentSection();
  if (!f || !f->ObjectLayer) return;
  for (const auto& o : f->ObjectLayer->Objects())
    Report(QStringLiteral("OBJ %1 %2 %3 %4 %5").arg(o->Kind).arg(Pt(o->P1), Pt(o->P2), Pt(o->P3), Pt(o->P4)));
  int ink = 0;
  const QImage& img = f->InkLayer.Bitmap;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
  // INK comes after the OBJ lines, so a reader that waits for it already has the whole dump.
  Report(QStringLiteral("INK %1").arg(ink));
}

class FKeys : public QObject {
 public:
  explicit FKeys(std::map<int, std::function<void()>> keys) : keys_(std::move(keys)) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // A filter on the application sees one key press at several receivers as it travels up from
    // the focus widget. Reacting only at a top-level widget runs the action once per press.
    if (e->type() != QEvent::KeyPress || !o->isWidgetType() || !static_cast<QWidget*>(o)->isWindow()) return false;
    auto it = keys_.find(static_cast<QKeyEvent*>(e)->key());
    if (it == keys_.end()) return false;
    it->second();
    return true;
  }

 private:
  std::map<int, std::function<void()>> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  THostWindow host(QStringLiteral("teaching aids"));

  TWhiteboard board(host.dock);
  InstallPageBackgrounds(board);
  std::vector<std::pair<QToolButton*, QString>> buttons;
  auto addButton = [&](const QString& name, std::function<void()> run) {
    auto* b = new QToolButton(host.bar);
    b->setText(name);
    host.row->addWidget(b);
    QObject::connect(b, &QToolButton::clicked, run);
    buttons.emplace_back(b, name);
    return b;
  };
  std::vector<TWhiteboardCommand> commands = TeachingAidCommands();
  for (const TWhiteboardCommand& c : board.Commands()) {
    // Commands are picked by their exact caption, including the space inside the first one; a
    // caption that matches nothing simply yields no button.
    const QString n = QString::fromUtf8(c.name);
    if (n == QStringLiteral("选 择") || n == QStringLiteral("撤销") || n == QStringLiteral("笔") ||
        n == QStringLiteral("蓝色"))
      commands.push_back(c);
  }
  // Each lambda keeps its own copy of the command, because the vector's order and the loop
  // variable mean nothing to it later. Whether the command is enabled is asked at the click.
  for (const TWhiteboardCommand& c : commands)
    addButton(QString::fromUtf8(c.name), [&board, c] {
      if (c.enabled(board)) c.execute(board);
    });
  // Declared ahead of the menu because the caption callback refers to it, while the button is
  // created only after the menu; the callback may run only once it is assigned.
  QToolButton* bgButton = nullptr;
  QMenu* bgMenu = BuildBackgroundMenu(board, &host.window, [&bgButton](const QString& caption) {
    bgButton->setToolTip(caption);
    Report("BACKGROUND " + caption);
  });
  bgButton = addButton(QStringLiteral("背景"), [&] { bgMenu->popup(QCursor::pos()); });
  QObject::connect(bgMenu, &QMenu::aboutToShow, [bgMenu] {
    // aboutToShow is emitted before the menu is on screen, so the positions are read 200 ms later.
    QTimer::singleShot(200, bgMenu, [bgMenu] {
      for (QAction* a : bgMenu->actions()) {
        const QPoint c = bgMenu->mapToGlobal(bgMenu->actionGeometry(a).center());
        Report(QStringLiteral("MENUITEM %1 %2 %3").arg(a->text()).arg(c.x()).arg(c.y()));
      }
    });
  });
  host.row->addStretch(1);

  FKeys keys({{Qt::Key_F9, [&] { DumpSection(board); }}});
  app.installEventFilter(&keys);

  host.Show();
  QTimer::singleShot(0, [&] {
    board.FirstShow();
    QTimer::singleShot(300, [&] {
      for (auto& [b, n] : buttons) {
        const QPoint c = b->mapToGlobal(b->rect().center());
        Report(QStringLiteral("BUTTON %1 %2 %3").arg(n).arg(c.x()).arg(c.y()));
      }
      THostWindow::ReportCanvas(board);
    });
  });
  return app.exec();
}
