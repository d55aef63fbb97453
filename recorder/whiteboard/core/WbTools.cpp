/*
 * Builds the starting tool state and the canvas properties from the stored settings, and turns
 * tablet pressure into a pen width step.
 */
#include "WbTools.h"

#include <algorithm>

#include "SettingsUnit.h"

namespace trv::wb {

TToolState ReadToolState() {
  TToolState t;
  t.PenSize = ReadPenSize();
  t.PenColor = ReadPenColor();
  t.PenKind = PenPressure;
  t.UseWindowsInk = ReadSettingFlag(keys::UseWindowsInk);
  return t;
}

TCanvasProperty ReadCanvasProperty(int dockWidth, int dockHeight) {
  TCanvasProperty p;
  const std::string style = ReadSetting(keys::CanvasSizeStyle, "0");
  if (style == "0") {
    p.Width = 1100, p.Height = 620;
  } else if (style == "1") {
    p.Width = 1100, p.Height = 1920;
  } else if (style == "2") {
    p.Width = dockWidth - 4, p.Height = dockHeight - 4;
  } else if (style == "3") {
    p.Width = ReadCanvasSizeWidth();
    p.Height = ReadCanvasSizeHeight();
  } else {
    // An unknown style gives a canvas of 0 x 0, not the struct's default size.
    p.Width = p.Height = 0;
  }
  p.BackColor = ReadCanvasBGColor();
  p.AutoScaleImage = ReadSetting(keys::AutoScaleImage, "1");
  return p;
}

int PressureStep(double tabletPressure) {
  // The tablet driver reported 0..2047; every 499 steps is one width step.
  const int raw = static_cast<int>(std::clamp(tabletPressure, 0.0, 1.0) * 2047);
  if (raw <= 0 || raw >= 2048) return 0;
  // Light contact still counts as step 1: pressure 0.1 gives raw 204, which divides to 0. Pressure
  // 0.5 gives 1023 and step 2, full pressure 2047 and step 4.
  return std::max(1, raw / 499);
}

}  // namespace trv::wb
