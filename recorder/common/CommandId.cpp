/*
 * Holds the constant table behind the program's commands and the lookups into it. Lookup by id
 * indexes straight into the table, which works because a compile-time check proves that the row at
 * position n describes the id of value n; lookup by name walks the rows from the top. The rows are
 * constants in static storage, so callers get views and references that stay valid for the whole
 * run. The last four rows also carry a target, the id of a command shown elsewhere. A new command
 * needs its enumerator and its row at the same position in both lists.
 */
#include "CommandId.h"

#include <array>

namespace trv {
namespace {

using Id = TCommandId;

// Captions and hints as the window shows them. A command with only a hint shows a picture.
constexpr TCommandRow kRows[] = {
    // top toolbar
    {Id::MouseDefault, "actMouseDefault", "", "默认鼠标", "arrow"},
    {Id::PageDrag, "actPageDrag", "页面拖动", "", ""},
    {Id::Pen, "actsbLine", "笔", "", ""},
    {Id::Highlighter, "actHighlighter", "荧光笔", "", ""},
    {Id::Eraser, "actEraser", "橡皮", "橡皮擦", ""},
    {Id::AreaEraser, "actAreaEraser", "区域擦除", "区域擦除(快捷键 5)", ""},
    {Id::ClearScreen, "actClearScreen", "清屏", "", ""},
    {Id::Undo, "actUndo", "撤销", "", ""},
    {Id::Redo, "actRedo", "恢复", "", ""},
    {Id::PenSize, "actPenSize", "粗细", "画笔粗细", ""},
    {Id::ColorRed, "actColorRed", "", "红色", ""},
    {Id::ColorBlue, "actColorBlue", "", "蓝色", ""},
    {Id::ColorGreen, "actColorGreen", "", "绿色", ""},
    {Id::ColorBlack, "actColorBlack", "", "黑色", ""},
    {Id::ColorMore, "actColorMore", "更多", "选择颜色", ""},
    {Id::AreaCopy, "actAreaCopy", "复制", "选择区域进行图像复制", ""},
    {Id::PastePicture, "actPastePicture", "", "图像粘贴", "paste"},
    {Id::DeleteObject, "actDeleteObject", "", "删除", "delete"},
    {Id::AreaMove, "actAreaMove", "移动", "选择区域进行笔记移动", ""},
    {Id::Options, "actOptions", "选项", "", ""},
    {Id::Menu, "actMenu", "菜单", "", ""},
    {Id::Minimize, "actMinimize", "", "最小化", "minimize"},
    {Id::Close, "actClose", "", "关闭", "close"},
    // left toolbar
    {Id::Select, "actSelect", "选 择", "", ""},
    {Id::LinesPanel, "actLinesPanel", "线 条", "", ""},
    {Id::ShapesPanel, "actShapesPanel", "图 形", "", ""},
    {Id::AidsPanel, "actAidsPanel", "教 具", "", ""},
    {Id::InsertPanel, "actInsertPanel", "附 件", "", ""},
    {Id::Text, "actText", "文 字", "", ""},
    {Id::LayersPanel, "actLayersPanel", "图 层", "", ""},
    {Id::Picture, "actPicture", "图 片", "", ""},
    {Id::SnapShot, "actSnapShot", "截 图", "", ""},
    {Id::HighCamera, "actHighCamera", "高拍仪", "", ""},
    {Id::Resources, "actResources", "资源库", "", ""},
    // lines flyout
    {Id::LineStraight, "actLineStraight", "", "直线", "直线"},
    {Id::LineVertical, "actLineVertical", "", "竖线", "竖线"},
    {Id::LineHorizontal, "actLineHorizontal", "", "横线", "横线"},
    {Id::LineDoubleArrow, "actLineDoubleArrow", "", "双向箭头直线", "双向箭头直线"},
    {Id::LineArrow, "actLineArrow", "", "箭头直线", "箭头直线"},
    {Id::LineWave, "actLineWave", "", "波浪线", "波浪线"},
    // The two curve buttons show a picture and no hint.
    {Id::CurveBend, "actCurveBend", "", "", "curve-bend"},
    {Id::CurveSmooth, "actCurveSmooth", "", "", "curve-smooth"},
    // shapes flyout
    {Id::Rectangle, "actRectangle", "", "长方形", "长方形"},
    {Id::Ellipse, "actEllipse", "", "椭圆", "椭圆"},
    {Id::RoundRect, "actRoundRect", "", "圆角矩形", "圆角矩形"},
    {Id::Square, "actSquare", "", "正方形", "正方形"},
    {Id::Circle, "actCircle", "", "圆形", "圆形"},
    {Id::Quadrilateral, "actQuadrilateral", "", "四边形", "四边形"},
    {Id::Triangle, "actTriangle", "", "三角形", "三角形"},
    {Id::IsoscelesTriangle, "actIsoscelesTriangle", "", "等腰三角形", "等腰三角形"},
    {Id::Polygon, "actPolygon", "", "多边形", "多边形"},
    {Id::ShapesLayers, "actShapesLayers", "图层", "", ""},
    // teaching-aids flyout
    {Id::Ruler, "actRuler", "", "直尺", "直尺"},
    {Id::SetSquare30, "actSetSquare30", "", "锐角三角尺", "锐角三角尺"},
    {Id::SetSquare45, "actSetSquare45", "", "等腰三角尺", "等腰三角尺"},
    {Id::Protractor, "actProtractor", "", "量角器", "量角器"},
    {Id::AngleGauge, "actAngleGauge", "", "角度器", "角度器"},
    {Id::Compass, "actCompass", "", "圆规", "圆规"},
    {Id::InsertPoint, "actInsertPoint", "", "点", "点"},
    {Id::Curtain, "actCurtain", "", "幕布", "幕布"},
    {Id::Spotlight, "actSpotlight", "", "探照灯", "探照灯"},
    {Id::Magnifier, "actMagnifier", "", "放大镜", "放大镜"},
    {Id::Clock, "actClock", "", "时钟", "时钟"},
    {Id::Stopwatch, "actStopwatch", "", "秒表", "秒表"},
    {Id::CountDown, "actCountDown", "", "计时器", "计时器"},
    {Id::Calculator, "actCalculator", "", "计算器", "计算器"},
    // insert flyout
    {Id::InsertPPT, "actInsertPPT", "", "PPT", "PPT"},
    {Id::Equation, "actEquation", "", "公式", "公式"},
    {Id::InsertFlash, "actInsertFlash", "", "动画", "动画"},
    {Id::Video, "actVideo", "", "视频", "视频"},
    {Id::Attachment, "actAttachment", "", "附件", "附件"},
    {Id::Music, "actMusic", "", "音乐", "音乐"},
    // layers flyout
    {Id::BringForward, "actBringForward", "", "上移一层", "上移一层"},
    {Id::SendBackward, "actSendBackward", "", "下移一层", "下移一层"},
    {Id::BringToFront, "actBringToFront", "", "置于顶层", "置于顶层"},
    {Id::SendToBack, "actSendToBack", "", "置于底层", "置于底层"},
    {Id::AlignLeft, "actAlignLeft", "", "左对齐", "左对齐"},
    {Id::AlignRight, "actAlignRight", "", "右对齐", "右对齐"},
    {Id::AlignTop, "actAlignTop", "", "顶端对齐", "顶端对齐"},
    {Id::AlignBottom, "actAlignBottom", "", "底端对齐", "底端对齐"},
    {Id::CenterVertical, "actCenterVertical", "", "上下居中", "上下居中"},
    {Id::CenterHorizontal, "actCenterHorizontal", "", "左右居中", "左右居中"},
    {Id::DistributeHorizontal, "actDistributeHorizontal", "", "横向分布", "横向分布"},
    {Id::DistributeVertical, "actDistributeVertical", "", "纵向分布", "纵向分布"},
    {Id::ObjectCopy, "actObjectCopy", "", "图形复制", "图形复制"},
    {Id::ObjectPaste, "actObjectPaste", "", "图形粘贴", "图形粘贴"},
    {Id::ObjectDelete, "actObjectDelete", "", "图形删除", "图形删除"},
    // bottom toolbar
    {Id::NewLesson, "actNewLesson", "新建", "新建文档", ""},
    {Id::InsertPointView, "actInsertPointView", "导入文档", "导入ppt,doc,pdf", ""},
    {Id::Background, "actBackground", "背景", "", ""},
    {Id::Webcam, "actWebcam", "摄像头", "", ""},
    {Id::ScreenPen, "actScreenPen", "屏幕笔", "", ""},
    {Id::BeginClassRoom, "actBeginClassRoom", "开始录课", "", "record"},
    {Id::RecordOptions, "actRecordOptions", "", "录制选项", ""},
    {Id::PauseResume, "actPauseResume", "暂 停", "", "pause"},
    {Id::Play, "actPlay", "播放", "", "play"},
    {Id::PPTPrevious, "actPPTPrevious", "上步", "上一步", ""},
    {Id::PPTNext, "actPPTNext", "下步", "下一步(快捷键回车)", ""},
    {Id::PPTPages, "actPPTPages", "页", "", ""},
    {Id::PrevSection, "actPrevSection", "上节", "", ""},
    {Id::NextSection, "actNextSection", "下节", "", ""},
    {Id::SectionManager, "actSectionManager", "小节管理", "", ""},
    // main menu
    {Id::VideoEditor, "actVideoEditor", "视频编辑器", "", ""},
    {Id::CaptureOptions, "actCaptureOptions", "摄像头选项", "", ""},
    {Id::LogoConfig, "actLogoConfig", "课件水印", "", ""},
    {Id::ExportPdf, "actExportPdf", "导出PDF...", "", ""},
    {Id::DownloadTabletDriver, "actDownloadTabletDriver", "下载专用手写板驱动", "", ""},
    {Id::DownloadPlayer, "actDownloadPlayer", "下载开源播放器", "", ""},
    {Id::DownloadInk, "actDownloadInk", "下载Windows Ink 驱动", "", ""},
    {Id::WebSite, "actWebSite", "软件网站", "", ""},
    {Id::Exit, "actExit", "退出", "", ""},
    // lesson files
    {Id::OpenLesson, "actOpenLesson", "打开课件", "", ""},
    {Id::SaveLesson, "actSaveLesson", "保存课件", "", ""},
    {Id::SaveLessonAs, "actSaveLessonAs", "另存课件...", "", ""},
    // camera picture menu
    {Id::WebcamOpen, "actWebcamOpen", "打开白板摄像头", "", ""},
    // main menu
    {Id::MenuNewLesson, "ItemNewLesson", "新建文档", "", "", Id::NewLesson},
    {Id::MenuScreenPen, "ItemScreenPen", "打开屏幕笔", "", "", Id::ScreenPen},
    {Id::MenuSetting, "ItemSetting", "设置", "", "", Id::Options},
    {Id::MenuCameraSetting, "ItemCameraSetting", "设置", "", "", Id::CaptureOptions},
};

// Walks the table once and compares each row's id with its own index. It is constexpr so that the
// static_assert below can run it during the build; it costs nothing at run time.
constexpr bool InIdOrder() {
  // The size is tested first because the loop alone cannot notice a missing last row: without
  // MenuCameraSetting all the remaining rows would still sit at their own index, yet
  // Command(MenuCameraSetting) would read past the end of the array.
  if (std::size(kRows) != static_cast<size_t>(Id::Count)) return false;
  // Two swapped rows fail at the first of them. Undo is 7 and Redo is 8, so with their rows
  // exchanged the row at index 7 carries id 8 and the check returns false.
  for (size_t i = 0; i < std::size(kRows); ++i)
    if (kRows[i].id != static_cast<Id>(i)) return false;
  // Getting here also proves that no id occurs twice, since a repeated id could match its index in
  // only one of its places.
  return true;
}
// Command() relies on this and does no search or check of its own, so a row added, dropped or
// moved without the same change to the enum stops the build instead of giving a button another
// command's caption.
static_assert(InIdOrder(), "one row per command id, in the order of TCommandId");

}  // namespace

// The span looks at the static array and copies nothing. Walking it visits the commands in id
// order, so a row's position can be used as its id.
std::span<const TCommandRow> CommandTable() { return kRows; }

// There is no range check: id must be a real command. kNoCommand equals Count, one past the last
// row, so a result of CommandByName() or a row's target has to be compared with kNoCommand before
// it is passed here.
const TCommandRow& Command(TCommandId id) { return kRows[static_cast<size_t>(id)]; }

// Matches the action name exactly, including case, and not the enumerator's spelling: "actsbLine"
// gives Pen, while "actPen" gives kNoCommand. A menu entry's name gives the entry's own id, so
// "ItemNewLesson" returns MenuNewLesson and the caller follows its target to reach NewLesson.
TCommandId CommandByName(std::string_view name) {
  // The comparison is by content and length, so name need not end in a null character and a mere
  // beginning such as "actColor" does not match "actColorRed". The first match wins; names must
  // therefore stay unique, which the compile-time check does not cover, as it looks at ids only.
  for (const TCommandRow& r : kRows)
    if (name == r.name) return r.id;
  // An empty name ends up here too, because no row has an empty name.
  return kNoCommand;
}

}  // namespace trv
