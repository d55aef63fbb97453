#pragma once
// TWhiteboard: the whiteboard's side of the main window. It owns the section list and one method
// per command, so the main window only forwards its actions here. The current tool (ToolMode,
// PenKind, pen colour and size) belongs to the main window: the whiteboard is given that state
// and works on it; PenColorChanged / PenSizeChanged tell the window to redraw its pictures.
//
// Wiring in the main window (every command the window shows carries its command id):
//
//   for (const TWhiteboardCommand& c : board->Commands())
//     if (c.id != kNoCommand) SetCommand(c.id, [=] { c.execute(*board); }, [=] { return c.enabled(*board); });
//
// Commands() covers, by caption:
//   sections      "新建" actNewExecute, "上节" / "下节" actPrev/NextSectionExecute (+ Enabled),
//                 "小节管理/添加" actAddExecute, "小节管理/删除" actDeleteExecute (+ Enabled);
//                 "小节管理" itself shows BuildSectionMenu() (pmPagesMgr) at the cursor.
//   tools         "笔", "荧光笔", "橡皮", "区域擦除", "复制", "移动", "页面拖动", "选 择" (also the
//                 default-mouse button), "清屏", "图像粘贴" (+ PasteEnabled).
//   history       "撤销", "恢复" with their enabling rules.
//   colours       "红色", "蓝色", "绿色", "黑色"; "更多" needs its button: MoreColors(button).
//   pen size      "粗细" needs its button: ShowPenSizePopup(button) (TLineSizeBoxForm).
//   objects       "删除" (toolbar), "图形删除", "图形复制", "图形粘贴", the lines flyout ("直线",
//                 "竖线", "横线", "双向箭头直线", "箭头直线", "波浪线", "曲线" (first curve button: bent by a third point), "曲线2" (second: smooth through
//                 four points)), the shapes
//                 flyout ("长方形", "椭圆", "圆角矩形", "正方形", "圆形", "四边形", "三角形",
//                 "等腰三角形", "3 边形" .. "9 边形", "点"), the layers flyout ("上移一层",
//                 "下移一层", "置于顶层", "置于底层", "左对齐", "右对齐", "顶端对齐", "底端对齐",
//                 "上下居中", "左右居中", "横向分布", "纵向分布"). The fill check box "填 充" calls
//                 ShapeFillChanged, the spinner "透明度" ShapeAlphaChanged.
//   document bar  "上步", "下步" (+ DocumentBarVisible for the bar), "页" shows FillPageMenu.
//
// IdleUpdate(): the host calls it when the section shown or the recording state changes (the
// canvas-size grip is shown only while IsRecording() says no recording runs).
//
// Keys: the main window passes every key release to KeyUp and key presses to KeyDown (Delete,
// Ctrl+V). The host sets DockPanel (where the current section is docked) and may replace the
// hooks below (message boxes, notices, page backgrounds).
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CommandId.h"
#include "DrawUnit.h"
#include "WbTools.h"

class QMenu;
class QWidget;

namespace trv::wb {

class TLineSizeBoxForm;
class TWhiteboard;

struct TWhiteboardCommand {
  const char* name;  // the caption, as the whiteboard's own menus and lists show it
  std::function<void(TWhiteboard&)> execute;
  std::function<bool(const TWhiteboard&)> enabled;
  // The window command it is; kNoCommand for an entry only a menu or a list of the whiteboard shows.
  TCommandId id = kNoCommand;
};

// The icon of a question box.
enum class TConfirmIcon { Question, Information };

class TWhiteboard : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxSections = 256;
  static constexpr int32_t kRed = 255, kBlue = 16711680, kGreen = 32768, kBlack = 0;

  // The pen state starts as the settings give it.
  explicit TWhiteboard(QWidget* dockPanel, QObject* parent = nullptr);
  ~TWhiteboard() override;

  // The current tool and pen; the whiteboard is their one owner, the window shows them
  // (PenColorChanged, PenSizeChanged).
  TToolState Tool;
  // The canvas as the settings give it; ReadCanvasProperty() announces a new canvas colour.
  TCanvasProperty CanvasProperty;
  QWidget* DockPanel;

  // Hooks. Defaults: Qt message boxes; nothing for the page-background painters.
  std::function<bool(const QString& text, bool yesNo, TConfirmIcon icon)> Confirm;
  std::function<void(const QString& text)> ShowError;
  std::function<void(const QString& text, const QString& link)> ShowSystemMessage;
  std::function<bool()> IsRecording;
  std::function<QSize()> DockParentSize;
  std::function<void(TDrawForm&, const std::string& file)> LoadPageImage;
  std::function<void(TDrawForm&)> DrawBackground;
  std::function<void(TDrawForm&)> DrawGridOverlay;
  std::function<void(TDrawForm&)> ApplyLogo;
  std::function<void(const QString& previousHint, const QString& nextHint)> SectionHintsChanged;
  // Shown when a text box needs its editor (the text unit replaces this).
  std::function<void(TDrawForm&, TRulerBase&)> EditText;
  // "更多背景" inside the program (the resource window); unset, the desktop browser opens.
  std::function<void()> ShowMoreBackgrounds;

  std::vector<TWhiteboardCommand> Commands();

  // Section list (lbPagesList).
  int SectionCount() const { return static_cast<int>(sections_.size()); }
  TDrawForm* Section(int i) const;
  QString Caption(int i) const;
  int SelectedIndex() const { return selected_; }
  TDrawForm* CurrentSection() const { return Section(selected_); }
  TDrawForm* CreateSection(const QString& caption);
  void SelectSection(int index, bool force = false);
  void ListClick(int index);
  QMenu* BuildSectionMenu(QWidget* parent);
  void ReadCanvasProperty();
  // The first showing of the main window: three sections and the pen.
  void FirstShow();
  // Every section is freed and new empty ones with these captions take their place (an opened
  // lesson); nothing is asked and no section is selected yet.
  void ReplaceSections(const std::vector<QString>& captions);

  void actNewExecute();
  void actAddExecute();
  void actDeleteExecute();
  bool actDeleteEnabled() const;
  void actPrevSectionExecute();
  bool actPrevSectionEnabled() const;
  void actNextSectionExecute();
  bool actNextSectionEnabled() const;

  // Tools.
  void PenExecute();
  void HighlighterExecute();
  void EraserExecute();
  void AreaEraserExecute();
  void AreaCopyExecute();
  void AreaMoveExecute();
  void PageDragExecute();
  void ObjectModeExecute();
  void ClearScreenExecute();
  void SetPenSize(int size);
  void SetPenColor(int32_t winColor);
  void MoreColors(QWidget* button);
  void ShowPenSizePopup(QWidget* button);
  TLineSizeBoxForm* PenSizePopup() const { return sizeBox_.get(); }
  void PasteExecute();
  bool PasteEnabled() const;

  // History.
  void UndoExecute();
  bool UndoEnabled() const;
  void RedoExecute();
  bool RedoEnabled() const;

  // Objects.
  void AddShape(uint8_t kind, int style);
  void DeleteObjectsExecute();
  bool DeleteObjectsEnabled() const;
  void CopyShapesExecute();
  void PasteShapesExecute(bool atPressPoint);
  bool PasteShapesEnabled() const;
  void ReorderExecute(const char* word);
  void AlignExecute(const char* word);
  void ShapeFillChanged(bool filled);
  void ShapeAlphaChanged(int alpha);
  // The object menu of the canvas (shown only in object mode).
  void ShowObjectMenu(TDrawForm& form, const QPoint& globalPos);

  // Document bar.
  bool DocumentBarVisible() const;
  void DocPreviousStep();
  void DocNextStep();

  // Keys as the main window passes them.
  void KeyUp(int qtKey);
  bool KeyDown(int qtKey, Qt::KeyboardModifiers mods);

  void IdleUpdate();

 signals:
  void SectionChanged();
  void CanvasColorChanged(int32_t winColor);
  void PenColorChanged(int32_t winColor);
  void PenSizeChanged(int size);

 private:
  struct TSection {
    QString caption;
    QPointer<TDrawForm> form;
  };
  void InstallDefaultHooks();
  void UpdateSectionHints();
  void Dock(TDrawForm* form);
  void FreeAllSections();
  QSize DockSize() const;

  std::vector<TSection> sections_;
  int selected_ = -1;
  int tag_ = -1;
  int formCounter_ = 0;
  std::unique_ptr<TLineSizeBoxForm> sizeBox_;
};

}  // namespace trv::wb
