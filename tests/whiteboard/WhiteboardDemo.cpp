// A small window around TWhiteboard with a row of tool buttons, so the whiteboard can be used
// and driven under a real X server. Function keys run commands for scripted use; the window
// prints where the canvas and the pen-size buttons are on screen.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>

#include <map>

#include "HostWindow.h"
#include "LineSizeBoxUnit.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;
using trv::test::Report;
using trv::test::THostWindow;

namespace {

// Builds a window with a whiteboard and a row of buttons that can be worked by hand or by a
// script. Buttons and most function keys end in the same run function, which looks a command up by
// name and executes it if it is enabled. The key filter sits on the application and offers
// function keys to their table first and other presses to the board. Section changes, notices and
// screen positions go out as text lines, which a driving program can wait for and parse.
class KeyRouter : public QObject {
 public:
  KeyRouter(TWhiteboard& board, std::map<int, std::function<void()>> fkeys) : board_(board), fkeys_(std::move(fkeys)) {}

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // A key reaches several objects on its way (window, widget); act on it once.
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(e);
    // Auto-repeat is left alone, so holding a key does not run its command again. The widget test
    // has to come before the cast.
    if (k->isAutoRepeat() || !o->isWidgetType() || !static_cast<QWidget*>(o)->isWindow()) return false;
    if (e->type() == QEvent::KeyPress) {
      if (auto it = fkeys_.find(k->key()); it != fkeys_.end()) {
        it->second();
        return true;
      }
      // The board's answer decides whether the event ends here or travels on to the widget.
      return board_.KeyDown(k->key(), k->modifiers());
    }
    board_.KeyUp(k->key());
    return false;
  }

 private:
  TWhiteboard& board_;
  std::map<int, std::function<void()>> fkeys_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  THostWindow host(QStringLiteral("whiteboard"));

  // Declared after the host and so destroyed before it, while the dock still exists.
  TWhiteboard board(host.dock);
  board.ShowSystemMessage = [](const QString& text, const QString&) { Report("NOTICE " + text); };
  std::map<QString, TWhiteboardCommand> commands;
  for (const TWhiteboardCommand& c : board.Commands()) commands.emplace(QString::fromUtf8(c.name), c);
  // The enabled check is repeated here because function keys bypass the buttons, and a button's
  // state can be 100 ms old. The lookup throws for an unknown name, so each name used must match a
  // command exactly, spaces included.
  auto run = [&](const char* name) {
    const TWhiteboardCommand& c = commands.at(QString::fromUtf8(name));
    if (c.enabled(board)) c.execute(board);
  };
  std::vector<std::pair<QToolButton*, QString>> buttons;
  QToolButton* sizeButton = nullptr;
  QToolButton* moreButton = nullptr;
  for (const char* name : {"笔", "荧光笔", "橡皮", "区域擦除", "复制", "移动", "选 择", "清屏", "撤销", "恢复", "粗细",
                           "红色", "蓝色", "绿色", "黑色", "更多", "直线", "长方形", "椭圆", "删除", "上节", "下节", "新建"}) {
    auto* b = new QToolButton(host.bar);
    b->setText(QString::fromUtf8(name));
    b->setAccessibleName(QString::fromUtf8(name));
    host.row->addWidget(b);
    const QString n = QString::fromUtf8(name);
    // The size and colour buttons open popups instead of running a command. They stay out of the
    // buttons list, because the idle timer looks up a command for each entry.
    if (n == QStringLiteral("粗细")) {
      sizeButton = b;
      b->setIcon(SizeBarIcon(board.Tool.PenSize));
      QObject::connect(b, &QToolButton::clicked, [&board, b] { board.ShowPenSizePopup(b); });
    } else if (n == QStringLiteral("更多")) {
      moreButton = b;
      QObject::connect(b, &QToolButton::clicked, [&board, b] { board.MoreColors(b); });
    } else {
      QObject::connect(b, &QToolButton::clicked, [&run, name] { run(name); });
      buttons.emplace_back(b, n);
    }
  }
  host.row->addStretch(1);
  // The button pointers are captured by value, so these connections must come after the loop that
  // sets them.
  QObject::connect(&board, &TWhiteboard::PenSizeChanged, [sizeButton](int s) { sizeButton->setIcon(SizeBarIcon(s)); });
  QObject::connect(&board, &TWhiteboard::PenColorChanged,
                   [moreButton](int32_t c) { moreButton->setIcon(ColorSwatchIcon(c)); });

  QObject::connect(&board, &TWhiteboard::SectionChanged, [&] {
    // The index counts from 0 while the caption counts from 1: the first of three sections gives
    // "SECTIONS 3 0 第 1 节".
    Report(QStringLiteral("SECTIONS %1 %2 %3").arg(board.SectionCount()).arg(board.SelectedIndex()).arg(board.Caption(board.SelectedIndex())));
  });

  // Enabling rules while idle, as the main window does.
  QTimer idle;
  QObject::connect(&idle, &QTimer::timeout, [&] {
    for (auto& [b, n] : buttons) b->setEnabled(commands.at(n).enabled(board));
  });
  idle.start(100);

  KeyRouter router(board, {
                              {Qt::Key_F1, [&] { run("选 择"); }},
                              {Qt::Key_F2, [&] { run("长方形"); }},
                              {Qt::Key_F3, [&] { run("撤销"); }},
                              {Qt::Key_F4, [&] { run("恢复"); }},
                              {Qt::Key_F5, [&] { run("下节"); }},
                              {Qt::Key_F6, [&] { run("上节"); }},
                              {Qt::Key_F7, [&] { run("新建"); }},
                              {Qt::Key_F8,
                               [&] {
                                 board.ShowPenSizePopup(sizeButton);
                                 // Gives the popup time to be laid out before its button centres
                                 // are converted to screen coordinates.
                                 QTimer::singleShot(200, [&] {
                                   for (int s = 1; s <= 8; ++s) {
                                     QAbstractButton* b = board.PenSizePopup()->SizeButton(s);
                                     const QPoint c = b->mapToGlobal(b->rect().center());
                                     Report(QStringLiteral("SIZE%1 %2 %3").arg(s).arg(c.x()).arg(c.y()));
                                   }
                                 });
                               }},
                          });
  app.installEventFilter(&router);

  host.Show();
  // Runs once the event loop has started, after the window was shown and the signals connected.
  // The canvas position is reported another 300 ms later, when the layout has had time to settle.
  QTimer::singleShot(0, [&] {
    board.FirstShow();
    QTimer::singleShot(300, [&] { THostWindow::ReportCanvas(board); });
  });
  return app.exec();
}
