#pragma once
// The current tool of the whiteboard and the canvas properties, as the main window holds them.
#include <cstdint>
#include <string>

#include "SettingsUnit.h"

namespace trv::wb {

enum TToolMode : uint8_t {
  ToolPen = 0,
  ToolEraser = 1,
  ToolAreaEraser = 12,
  ToolObject = 15,
  ToolAreaMove = 18,
  ToolHighlighter = 24,
  ToolPageDrag = 25,
  ToolAreaCopy = 253,
  ToolNone = 255,
};

enum TPenKind : uint8_t { PenFixed = 0, PenPressure = 1 };

// The pen state has one owner, the main window; the whiteboard works on that instance. A
// whiteboard without a main window (tests, benchmarks) keeps its own, read the same way.
struct TToolState {
  uint8_t ToolMode = ToolNone;
  uint8_t PenKind = PenPressure;
  uint8_t PenSize = kDefaultPenSize;
  int32_t PenColor = kDefaultPenColor;  // Windows colour value
  bool UseWindowsInk = false;
  static constexpr int InkWidthFactor = 30;
  // Pressure pen: the end of the last drawn piece and its width.
  double LastStrokeX = 0, LastStrokeY = 0, LastStrokeWidth = 0;
  bool AreaEraserFlag = false;
  // The shape panel's opacity spinner (10..255) and fill check box.
  int ShapeAlpha = 255;
  bool ShapeFill = false;
};

// The tool state at start: pen size, pen colour and the ink switch from the settings, the
// pressure pen, no tool yet.
TToolState ReadToolState();

struct TCanvasProperty {
  int32_t Width = 1100;
  int32_t Height = 620;
  int32_t BackColor = 0xFFFFFF;  // Windows colour value
  std::string AutoScaleImage = "1";
};

// From the settings; style "2" takes the dock area's size minus 4 in each direction.
TCanvasProperty ReadCanvasProperty(int dockWidth, int dockHeight);

// Tablet pressure (0..1 as the tablet reports it) as the pen's width step 1 to 4; a mouse has
// no pressure and gives 0.
int PressureStep(double tabletPressure);

}  // namespace trv::wb
