#pragma once
// Every command the windows offer, by id. The table gives each id the name of its window action
// ("actXxx", which hot keys and scripts use), its caption and its hint; the main window builds its
// actions from it, and each subsystem registers what its own ids do. Nothing finds a command by
// the caption it shows.
#include <span>
#include <string_view>

namespace trv {

enum class TCommandId {
  // top toolbar
  MouseDefault,
  PageDrag,
  Pen,
  Highlighter,
  Eraser,
  AreaEraser,
  ClearScreen,
  Undo,
  Redo,
  PenSize,
  ColorRed,
  ColorBlue,
  ColorGreen,
  ColorBlack,
  ColorMore,
  AreaCopy,
  PastePicture,
  DeleteObject,
  AreaMove,
  Options,
  Menu,
  Minimize,
  Close,
  // left toolbar
  Select,
  LinesPanel,
  ShapesPanel,
  AidsPanel,
  InsertPanel,
  Text,
  LayersPanel,
  Picture,
  SnapShot,
  HighCamera,
  Resources,
  // lines flyout
  LineStraight,
  LineVertical,
  LineHorizontal,
  LineDoubleArrow,
  LineArrow,
  LineWave,
  // The two curve buttons show a picture and no hint.
  CurveBend,
  CurveSmooth,
  // shapes flyout
  Rectangle,
  Ellipse,
  RoundRect,
  Square,
  Circle,
  Quadrilateral,
  Triangle,
  IsoscelesTriangle,
  Polygon,
  ShapesLayers,
  // teaching-aids flyout
  Ruler,
  SetSquare30,
  SetSquare45,
  Protractor,
  AngleGauge,
  Compass,
  InsertPoint,
  Curtain,
  Spotlight,
  Magnifier,
  Clock,
  Stopwatch,
  CountDown,
  Calculator,
  // insert flyout
  InsertPPT,
  Equation,
  InsertFlash,
  Video,
  Attachment,
  Music,
  // layers flyout
  BringForward,
  SendBackward,
  BringToFront,
  SendToBack,
  AlignLeft,
  AlignRight,
  AlignTop,
  AlignBottom,
  CenterVertical,
  CenterHorizontal,
  DistributeHorizontal,
  DistributeVertical,
  ObjectCopy,
  ObjectPaste,
  ObjectDelete,
  // bottom toolbar
  NewLesson,
  InsertPointView,
  Background,
  Webcam,
  ScreenPen,
  BeginClassRoom,
  RecordOptions,
  PauseResume,
  Play,
  PPTPrevious,
  PPTNext,
  PPTPages,
  PrevSection,
  NextSection,
  SectionManager,
  // main menu
  VideoEditor,
  CaptureOptions,
  LogoConfig,
  ExportPdf,
  DownloadTabletDriver,
  DownloadPlayer,
  DownloadInk,
  WebSite,
  Exit,
  // lesson files
  OpenLesson,
  SaveLesson,
  SaveLessonAs,
  // camera picture menu
  WebcamOpen,
  // main menu entries with their own caption for a command shown elsewhere
  MenuNewLesson,
  MenuScreenPen,
  MenuSetting,
  MenuCameraSetting,
  Count
};

// A command of a subsystem's own list (a menu entry, a list item) that no window action shows.
inline constexpr TCommandId kNoCommand = TCommandId::Count;

struct TCommandRow {
  TCommandId id;
  const char* name;  // objectName of the window action
  const char* text;  // caption; empty for a command that shows a picture
  const char* hint;  // tooltip
  const char* icon;  // picture of the program's own set; empty when none or drawn by code
  // A menu entry that runs another command and is enabled with it; kNoCommand when none.
  TCommandId target = kNoCommand;
};

// In the order of TCommandId.
std::span<const TCommandRow> CommandTable();
const TCommandRow& Command(TCommandId id);
// The id of the action named `name`; kNoCommand when no command has that name.
TCommandId CommandByName(std::string_view name);

}  // namespace trv
