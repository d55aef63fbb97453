/*
 * Binds the desktop tools to their command ids through `setCommand` and works out which part of
 * the screen the curtain and the spotlight cover. The host's functions are called when a command
 * runs, not while it is being attached, so a tool opens for the section and position of that
 * moment. For the two covering tools, the scroll box, its bars and the canvas are measured and
 * handed to ToolTargetRect.
 */
#include "DesktopToolsWiring.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "CalculatorUnit.h"
#include "DesktopToolGeometry.h"
#include "DragScreenUnit.h"
#include "LensMagnifierUnit.h"
#include "LightScreenUnit.h"
#include "ScreenPenToolsUnit.h"
#include "TimeClockUnit.h"

namespace trv::desktop {

QWidget* CanvasViewOf(QWidget* section) {
  if (!section) return nullptr;
  // The class name is compared by its ending, so a namespace in front of it does not matter.
  for (QWidget* w : section->findChildren<QWidget*>())
    if (QByteArray(w->metaObject()->className()).endsWith("TCanvasView")) return w;
  return nullptr;
}

QRect CanvasTargetRect(QWidget* section, QPoint dockTopLeft, int inset) {
  TCanvasViewport v;
  v.dockTopLeft = dockTopLeft;
  v.canvasTopLeft = dockTopLeft;
  auto* box = section ? section->findChild<QScrollArea*>() : nullptr;
  // Without a scroll box the section's own size stands in for both box and canvas, or 400 x 300
  // when there is no section.
  if (!box) {
    v.scrollBox = section ? section->size() : QSize(400, 300);
    v.canvas = v.scrollBox;
    return ToolTargetRect(v, inset);
  }
  v.dockTopLeft = box->mapToGlobal(QPoint(0, 0));
  v.scrollBox = box->size();
  v.horizontalBar = box->horizontalScrollBar()->isVisible();
  v.verticalBar = box->verticalScrollBar()->isVisible();
  v.barThickness = box->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  QWidget* canvas = CanvasViewOf(section);
  v.canvas = canvas ? canvas->size() : v.scrollBox;
  if (canvas) v.canvasTopLeft = canvas->mapToGlobal(QPoint(0, 0));
  return ToolTargetRect(v, inset);
}

void AttachDesktopTools(const TDesktopToolsHost& host, const SetCommandFn& setCommand, QObject* owner) {
  auto always = [] { return true; };
  setCommand(TCommandId::ScreenPen, [host] { TScreenPenToolsForm::Open(host.screenPenTopLeft()); }, always);
  setCommand(TCommandId::Curtain,
             [host] { TDragScreenForm::Open(CanvasTargetRect(host.currentSection(), host.dockTopLeft(), 0)); },
             always);
  // The spotlight keeps this lookup after the command has returned, so its lambda holds a copy of
  // just this function.
  const auto currentSection = host.currentSection;
  setCommand(TCommandId::Spotlight,
             [host, currentSection] {
               TLightScreenForm::Open(CanvasTargetRect(host.currentSection(), host.dockTopLeft(), 1),
                                      [currentSection] { return CanvasViewOf(currentSection()); });
             },
             always);
  setCommand(TCommandId::Magnifier, [] { TLensMagnifierForm::Open(); }, always);
  const struct {
    TCommandId action;
    TTimeClockMode mode;
  } clocks[] = {{TCommandId::Clock, TTimeClockMode::Clock},
                {TCommandId::Stopwatch, TTimeClockMode::Stopwatch},
                {TCommandId::CountDown, TTimeClockMode::CountDown}};
  for (const auto& c : clocks) {
    // Copied because `c` is gone by the time the command runs.
    const TTimeClockMode mode = c.mode;
    setCommand(c.action,
               [host, mode] {
                 // The main window takes the focus last, as opening the clock may move it. These
                 // two functions may be left unset; the host's others are called unchecked.
                 if (host.selectTool) host.selectTool();
                 TTimeClockForm::Open(mode, host.clockTopLeft());
                 if (host.focusMainWindow) host.focusMainWindow();
               },
               always);
  }
  auto* calculator = new TCalculatorLauncher(owner);
  setCommand(TCommandId::Calculator, [calculator] { calculator->Start(); },
             [] { return !CalculatorProgram().isEmpty(); });
}

}  // namespace trv::desktop
