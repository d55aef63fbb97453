#pragma once
// Attaches the desktop tools to the main window's commands: "屏幕笔", "幕布", "探照灯",
// "放大镜", "时钟", "秒表", "计时器" and "计算器". The main window says where things are
// through a host of small functions, so this folder needs nothing of the shell's.
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>

#include "CommandId.h"

class QObject;
class QWidget;

namespace trv::desktop {

struct TDesktopToolsHost {
  // The current section's window, or nullptr.
  std::function<QWidget*()> currentSection;
  // Screen positions: where the screen pen's toolbar opens, the dock panel's top-left, and the
  // top-left of the area the clocks open from.
  std::function<QPoint()> screenPenTopLeft;
  std::function<QPoint()> dockTopLeft;
  std::function<QPoint()> clockTopLeft;
  // Switches the whiteboard to its selection tool (before a clock opens), if it can.
  std::function<void()> selectTool;
  // Gives the keyboard back to the main window.
  std::function<void()> focusMainWindow;
};

using SetCommandFn = std::function<void(TCommandId id, std::function<void()> execute,
                                        std::function<bool()> enabled)>;

void AttachDesktopTools(const TDesktopToolsHost& host, const SetCommandFn& setCommand, QObject* owner);

// The canvas view of a section window (the widget that shows the canvas), or nullptr.
QWidget* CanvasViewOf(QWidget* section);
// Where the curtain and the spotlight cover the section's visible canvas (screen coordinates).
QRect CanvasTargetRect(QWidget* section, QPoint dockTopLeft, int inset);

}  // namespace trv::desktop
