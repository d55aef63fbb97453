#pragma once
// The main window of the whiteboard: a frameless window with a top, a left and a bottom
// toolbar, five flyout panels, the dock that shows the current section, the main menu (also
// the tray menu), the slide-in notices and the tablet hot keys.
//
// Every command of the command table (CommandId.h) is a QAction named after the command
// (actBeginClassRoom, actsbLine, ...). Later subsystems attach their behaviour by id with
// SetCommand(); a command without a handler stays disabled, so the window is complete before
// every subsystem is.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "CommandId.h"
#include "NotificationCascade.h"
#include "SectionHost.h"
#include "WbTools.h"
#include "WindowHitZones.h"

class QAction;
class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QSocketNotifier;
class QSpinBox;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

namespace trv::platform {
class XKeyGrab;
}

namespace trv::shell {

class TFlyoutPanel;
class TSizeGrip;
class TStartupForm;
class TSystemMessageForm;

class TmainForm : public QWidget {
  Q_OBJECT
 public:
  // Behaviour owned by other subsystems, attached once they exist. Every member may stay
  // empty; the window then does the least surprising thing (nothing, or "no").
  struct Hooks {
    std::function<bool()> recordingFrameExists;
    std::function<void()> createRecordingFrame;
    // Stops a running recording; called while closing, before the program ends.
    std::function<void()> stopRecording;
    std::function<QString()> lastRecordingFile;
    std::function<void()> openCaptureOptions;
    std::function<void()> startUpdateCheck;
    std::function<bool()> documentShown;
    std::function<void(QWidget* section, const QString& file)> insertPicture;
    // Asked first when the window is to close, about an unsaved lesson: Cancel keeps the window,
    // Settled closes it without asking "退出软件吗？" as well, Ask goes on to that question.
    enum class LessonClose { Ask, Settled, Cancel };
    std::function<LessonClose()> lessonBeforeClose;
  };

  explicit TmainForm(QWidget* parent = nullptr);
  ~TmainForm() override;

  // The command table.
  QAction* Action(TCommandId id) const;
  // By the action's name, for the hot-key table and scripts; null for a name of no command.
  QAction* Action(const QString& name) const;
  // Attaches what a command does, when it may run and, for a command that is on or off, whether
  // it is on now. Each command has one handler, registered once by the subsystem that owns it.
  void SetCommand(TCommandId id, std::function<void()> execute, std::function<bool()> enabled,
                  std::function<bool()> checked = {});
  // How often SetCommand() attached a handler to the command.
  int Registrations(TCommandId id) const;
  // Re-evaluates which commands are enabled now.
  void UpdateCommands();
  // Something a command's enabled state depends on changed (the tool, the section, the
  // selection, the recording, a setting, the document shown ...): one pass runs once the
  // current event is handled, however many changes it made. Nothing runs while nothing happens.
  void CommandsChanged();

  Hooks& hooks() { return hooks_; }
  void SetSectionHost(std::unique_ptr<SectionHost> host);
  SectionHost& Sections() const { return *sections_; }

  // Recording state, driven by the recording control. While it runs the window cannot be
  // dragged by its toolbars.
  void SetRecordingActive(bool active);
  bool IsRecordingActive() const { return recording_; }

  // Helpers offered to the rest of the program.
  QWidget* CurrentSection() const;
  void ShowSystemMessage(const QString& text, const QString& link = QString());
  // Closes every open notice at once.
  void CloseSystemMessages();
  static bool OpenInBrowser(const QString& url);
  static QString TempFolder();

  // The screenshot tool closed: after a short pause the window comes back to normal.
  void RestoreAfterScreenshot();
  // The tablet button of the given index (0 upper, 1 lower) was pressed.
  void RunTabletHotKey(int which);
  // Files dropped on the window, in the order given.
  void DropFiles(const QStringList& files);

  // Parts of the window the wirings place their widgets in or connect to.
  QWidget* DockPanel() const { return dockPanel_; }
  QWidget* DockPanelMaster() const { return dockPanelMaster_; }
  QWidget* TopToolbar() const { return topToolbar_; }
  QWidget* BottomToolbar() const { return bottomToolbar_; }
  QLabel* TitleLabel() const { return titleLabel_; }
  QListWidget* PolygonVertexList() const { return polygonVertexList_; }
  QCheckBox* ShapeFill() const { return shapeFill_; }
  QSpinBox* ShapeOpacity() const { return shapeOpacity_; }
  // "屏幕录制" of the recording options menu; the recording drives its state.
  QAction* RecordScreenItem() const { return recordScreenItem_; }
  QListWidget* PagesList() const { return lbPagesList_; }
  QMenu* MainMenu() const { return pmMenus_; }
  QWidget* Flyout(const QString& name) const;
  QToolButton* Button(const QString& name) const;
  QToolButton* Button(TCommandId id) const;
  int OpenNotificationCount() const { return cascade_.OpenCount(); }
  bool HotKeysRegistered() const { return hotKeyIds_[0] > 0 || hotKeyIds_[1] > 0; }
  // The work of the first showing is over: the start-up tick (a second later) has made the
  // recording frame, closed the splash window and taken the pen, or there was nothing to start.
  bool StartUpDone() const { return startUpDone_; }

  // Redraws the "更多" swatch (pen colour, a Windows colour value) and the "粗细" bar (pen size).
  void UpdatePenPictures(int32_t penColor, int penSize);

 signals:
  void SectionKeyReleased(int key);
  void NotificationShown(const QString& text);

 protected:
  void showEvent(QShowEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Command {
    QAction* action = nullptr;
    std::function<void()> execute;
    std::function<bool()> enabled;
    std::function<bool()> checked;
    int registrations = 0;
  };

  void AddCommand(const TCommandRow& row);
  QToolButton* AddButton(QWidget* bar, TCommandId id, bool pictureOnly = false);
  void BuildCommands();
  void BuildLayout();
  void BuildMenus();
  void BuildFlyouts();
  void BuildTray();
  void RegisterHotKeys();
  void ApplyBuiltInCommands();
  void PlaceOnWorkArea();
  void ToggleFlyout(const QString& name, QToolButton* from);
  void StartTimerTick();
  void ShowPreparedNotification(const QString& title, const QString& text, const QString& link);
  void PlayLastRecording();
  void OpenSettingAddress(std::string_view key);
  bool HandleFramePress(QWidget* source, QMouseEvent* e);
  bool HandleFrameMove(QWidget* source, QMouseEvent* e);

  Hooks hooks_;
  std::vector<Command> commands_;  // indexed by TCommandId
  QHash<QString, QToolButton*> buttons_;
  QHash<QString, TFlyoutPanel*> flyouts_;
  std::unique_ptr<SectionHost> sections_;

  QWidget* topToolbar_ = nullptr;
  QWidget* leftToolbar_ = nullptr;
  QWidget* bottomToolbar_ = nullptr;
  QWidget* dockPanelMaster_ = nullptr;
  QWidget* dockPanelParent_ = nullptr;
  QWidget* dockPanelParentTop_ = nullptr;
  QWidget* dockPanelParentLeft_ = nullptr;
  QWidget* dockPanel_ = nullptr;
  QWidget* pptViewControlBar_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QListWidget* lbPagesList_ = nullptr;
  QListWidget* polygonVertexList_ = nullptr;
  QCheckBox* shapeFill_ = nullptr;
  QSpinBox* shapeOpacity_ = nullptr;
  QAction* recordScreenItem_ = nullptr;
  TSizeGrip* sizeGrip_ = nullptr;
  QMenu* pmMenus_ = nullptr;
  QMenu* pmRecordOption_ = nullptr;
  QMenu* pmCamera_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* commandPass_ = nullptr;  // single shot, started by CommandsChanged()
  int settingsListener_ = 0;
  QTimer* startTimer_ = nullptr;
  QPointer<TStartupForm> splash_;

  std::unique_ptr<platform::XKeyGrab> keyGrab_;
  QSocketNotifier* keyNotifier_ = nullptr;
  int hotKeyIds_[2] = {0, 0};

  NotificationCascade cascade_;
  std::vector<QPointer<TSystemMessageForm>> notices_;

  bool recording_ = false;
  bool firstShowDone_ = false;
  bool startUpDone_ = false;
  bool closing_ = false;
  bool closeConfirmed_ = false;

  // A move or size of the window by hand, for window managers without _NET_WM_MOVERESIZE.
  HitZone dragZone_ = HitZone::None;
  bool dragMoving_ = false;
  QPoint dragStartCursor_;
  Geometry dragStartGeometry_;
};

}  // namespace trv::shell
