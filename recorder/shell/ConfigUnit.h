#pragma once
// The options dialog "选项" (TConfigForm): canvas colour and cursor, ink input, per-page document
// ink, canvas size, the recording folder, start with the session and the two compatibility
// switches, with buttons to the watermark, the tablet hot keys, the camera and microphone and
// the advanced recording values.
//
// The dialog is modal but does not block its caller: OpenConfigForm shows it and returns; it
// deletes itself when closed. "确定" writes the settings (ReadConfigValues / WriteConfigValues
// are the plain core of that) and the autostart entry, then emits Confirmed; the owner then
// rebuilds the sections with ApplyConfigToSections. "取消" and "关闭" write nothing.
#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace trv::wb {
class TWhiteboard;
}

namespace trv::shell {

// The options as the dialog shows and writes them.
struct TConfigValues {
  int32_t canvasColor = 0xFFFFFF;  // Windows colour value (0x00BBGGRR)
  std::string cursorDefault = "3";  // "1", "3", "4" or "5"
  bool useWindowsInk = false;
  bool docWritePath = true;
  std::string canvasSizeStyle = "0";  // "0" default, "1" Word page, "2" fill the dock, "3" custom
  std::string canvasWidth = "1100";
  std::string canvasHeight = "620";
  std::string saveAsDirectory;
  bool autoStarting = true;
  bool uacMode = true;
  bool win7BasicColorMode = false;
};

// The four cursor choices in the dialog's order and the size styles in theirs.
inline constexpr const char* kCursorChoices[] = {"1", "3", "4", "5"};
inline constexpr const char* kCanvasSizeStyles[] = {"0", "1", "2", "3"};

// The values as the dialog presets them: a cursor setting that matches no choice gives the
// first choice, an unknown size style the first style, a missing recording folder the folder
// recordings go to then (with a trailing '/').
TConfigValues ReadConfigValues();

// Writes Win7BasicColorMode, UACMode, UseWindowsInk, DocWritePath, AutoStarting, SaveAsDirectory,
// CanvasSizeStyle, CanvasSizeHeight, CanvasSizeWidth, CanvasBGColor and CursorDefault, in this
// order. The canvas sides are written as whole numbers within 1..10000 (empty or no number: the
// default). False when a write failed.
bool WriteConfigValues(const TConfigValues& values);

// A canvas side as typed, as it is stored: 1..10000, the default when it is no number.
std::string CanvasSideText(const QString& typed, int32_t def);

// Keeps only the digits of text ("2a5" gives "25").
QString DigitsOnly(const QString& text);
// Makes edit accept digits only, whether typed or pasted, at most maxDigits of them.
void AcceptDigitsOnly(QLineEdit* edit, int maxDigits);

// The warnings the dialog shows as slide-in notices.
inline constexpr const char16_t* kCanvasSizeWarning = u"改变画布大小书写笔记将丢失！";
inline constexpr const char16_t* kCanvasColorWarning = u"改变画布颜色书写笔记将丢失！";
inline constexpr const char16_t* kInkRestartNotice = u"勾选Windows Ink功能需要重启软件才能生效";

// What the dialog needs from the program around it. Every member may stay empty: the button it
// serves is then disabled, or the notice is not shown.
struct TConfigHost {
  // Closes the open notices and shows text as a new one.
  std::function<void(const QString& text)> showWarning;
  // The main window: the hot-key dialog is centred on it, and the dialog's top is level with
  // its top toolbar.
  QPointer<QWidget> mainWindow;
  QPointer<QWidget> topToolbar;
  // "下载Windows Ink 驱动" of the main menu, when it can run.
  std::function<void()> downloadInk;
  std::function<bool()> downloadInkEnabled;
  // "视频水印" and "麦克风及摄像头".
  std::function<void()> openWatermark;
  std::function<bool()> watermarkEnabled;
  std::function<void()> openCaptureOptions;
  std::function<bool()> captureOptionsEnabled;
  // The absolute path of the program the autostart entry starts; empty: this process's own.
  QString programPath;
};

class TConfigForm : public QDialog {
  Q_OBJECT
 public:
  TConfigForm(TConfigHost host, QWidget* parent = nullptr);

  // Controls, named as the form names them.
  QLabel* TitleLabel = nullptr;
  QToolButton* ButtonClose = nullptr;
  QToolButton* ColorPanel = nullptr;
  QPushButton* ButtonSelectColor = nullptr;
  QRadioButton* rbCursor[4] = {};
  QCheckBox* cbUseWindowsInk = nullptr;
  QToolButton* ButtonDownloadInk = nullptr;
  QCheckBox* cbDocWritePath = nullptr;
  QRadioButton* rbCanvasSize[4] = {};
  QLabel* LabelWidth = nullptr;
  QLabel* LabelHeight = nullptr;
  QLineEdit* EditCanvasWidth = nullptr;
  QLineEdit* EditCanvasHeight = nullptr;
  QRadioButton* rbFLV = nullptr;
  QLineEdit* EditSaveDirectory = nullptr;
  QPushButton* ButtonSelectDirectory = nullptr;
  QCheckBox* cbAutoStarting = nullptr;
  QCheckBox* cbUACMode = nullptr;
  QCheckBox* cbWin7BasicColorMode = nullptr;
  QPushButton* ButtonWatermark = nullptr;
  QPushButton* ButtonHotKey = nullptr;
  QPushButton* ButtonCamera = nullptr;
  QPushButton* ButtonAdvanced = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

  // Set by a canvas-size choice or a chosen colour: the sections are rebuilt after "确定".
  bool CanvasChanged() const { return canvasChanged_; }
  QColor CanvasColor() const { return canvasColor_; }
  // What "确定" would write now.
  TConfigValues Values() const;

  // Places the dialog: its right edge at the screen's right edge, its top level with the main
  // window's top toolbar.
  void PlaceOnScreen();

  // Handlers of the controls.
  void ChooseCanvasColor();
  void SetCanvasColor(const QColor& color);
  void CanvasSizeClick(int index);
  void ChooseDirectory();
  void SetSaveDirectory(const QString& folder);
  void UseWindowsInkClick();
  void OpenHotKeys(bool advancedPage);
  void ButtonOKClick();

 signals:
  // "确定" has written the settings; canvasChanged says whether the sections must be rebuilt.
  void Confirmed(bool canvasChanged);

 private:
  void Preset(const TConfigValues& values);
  void ShowSizeChoice(int index);

  TConfigHost host_;
  QColor canvasColor_;
  bool canvasChanged_ = false;
};

// Shows the options dialog over parent (modal, not blocking) and returns it; it is freed when
// it closes.
TConfigForm* OpenConfigForm(TConfigHost host, QWidget* parent);

// After "确定": the canvas properties are read again; with canvasChanged every section is reset
// to the new size and colour (its ink and objects are lost), its cursors set again and its
// canvas centred; in every case the page logo is drawn again. A canvas too large to allocate is
// reported once and leaves every section as it was.
void ApplyConfigToSections(wb::TWhiteboard& board, bool canvasChanged);

}  // namespace trv::shell
