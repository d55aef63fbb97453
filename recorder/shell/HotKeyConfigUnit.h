#pragma once
// The hot-key dialog (THotKeyConfigForm) with one of its two pages: the tablet buttons
// ("专用手写板快捷键设置") or the advanced recording values ("高级选项"). "确定" writes only the
// page shown; "取消" and "关闭" write nothing. Modal without blocking its caller, centred on the
// main window, freed when closed.
#include <QDialog>
#include <QPointer>
#include <QString>

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace trv::shell {

// The entries of both tablet-button lists, the empty one first.
inline constexpr const char* kTabletCommands[] = {"", "圆珠笔", "钢笔", "橡皮", "屏幕清屏", "ppt上一步", "ppt下一步"};

// A frame rate or key-frame interval as typed, as it is stored: 1..60, the default when it is
// no number.
std::string RecordingValueText(const QString& typed, int def);

class THotKeyConfigForm : public QDialog {
  Q_OBJECT
 public:
  enum class Page { HotKeys, Advanced };

  THotKeyConfigForm(Page page, QWidget* centreOn, QWidget* parent = nullptr);

  Page ShownPage() const { return page_; }

  QLabel* TitleLabel = nullptr;
  QToolButton* ButtonClose = nullptr;
  QStackedWidget* Pages = nullptr;
  // Hot-key page.
  QComboBox* cbHotkeyUp = nullptr;
  QComboBox* cbHotkeyDown = nullptr;
  // Advanced page.
  QLineEdit* EditScreenFPS = nullptr;
  QLineEdit* EditCameraFPS = nullptr;
  QLineEdit* EditKeyFrame = nullptr;
  QPushButton* ButtonOK = nullptr;
  QPushButton* ButtonCancel = nullptr;

  void ButtonOKClick();

 private:
  Page page_;
  QPointer<QWidget> centreOn_;
};

// Shows the dialog (modal, not blocking) and returns it.
THotKeyConfigForm* OpenHotKeyConfigForm(THotKeyConfigForm::Page page, QWidget* centreOn, QWidget* parent);

}  // namespace trv::shell
