/*
 * Joins the main window to the whiteboard, the recorder, the cameras and the options dialogs,
 * which reach each other through the callbacks and commands set here. The constructor makes the
 * whiteboard first, and each wiring step then fills a host structure with callbacks or gives the
 * window an action and a test for when it is enabled. The callbacks look up the current section
 * when they are called, so they follow the section shown and must cope with there being none.
 * WireRecording creates the recorder and both camera managers, so it has to run before the
 * recording options and the lesson files.
 */
#include "LessonWiring.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "BackgroundUnit.h"
#include "ConfigUnit.h"
#include "InputTextUnit.h"
#include "PictureObjectUnit.h"

#include "DocumentWiring.h"
#include "LessonFileWiring.h"
#include "RecordingControlUnit.h"
#include "ScreenPenToolsUnit.h"
#include "SectionPdfExport.h"

#include "U_SnapShot.h"
#include "VideoPlayerUnit.h"
#include "TeachingAidsUnit.h"
#include "HighCameraUnit.h"
#include "LogoConfigUnit.h"
#include "SettingsUnit.h"
#include "ShellIcons.h"
#include "VideoMiscConfigUnit.h"
#include "u_CaptureAudio.h"
#include "VideoCameraUnit.h"
#include "XDisplayModes.h"
#include "aPageConfigUnit.h"
#include "SectionHost.h"
#include "StartupUnit.h"
#include "WaitPumping.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

// The whiteboard's sections as the main window sees them.
class WhiteboardSectionHost : public SectionHost {
 public:
  explicit WhiteboardSectionHost(wb::TWhiteboard& board) : board_(board) {}
  // The colour argument is not used; the whiteboard gets only the caption.
  QWidget* CreateSection(const QString& caption, const QColor&) override {
    wb::TDrawForm* form = board_.CreateSection(caption);
    if (form) form->setAccessibleName(caption);  // screen readers and scripts find sections by caption
    return form;
  }
  void SelectSection(int index) override { board_.ListClick(index); }
  int SectionCount() const override { return board_.SectionCount(); }
  int SelectedSection() const override { return board_.SelectedIndex(); }
  QWidget* SectionAt(int index) const override { return board_.Section(index); }
  void SectionKeyUp(QWidget*, QKeyEvent* event) override { board_.KeyUp(event->key()); }
  // Positive lines move towards the top: with a single step of 20, three lines take the bar from
  // 100 to 40. QScrollBar keeps the value within its range, so the ends need no test here.
  void SectionScroll(QWidget* section, int lines) override {
    auto* form = qobject_cast<wb::TDrawForm*>(section);
    if (!form || !form->ScrollBox) return;
    QScrollBar* bar = form->ScrollBox->verticalScrollBar();
    bar->setValue(bar->value() - lines * bar->singleStep());
  }
  void CenterCanvas(QWidget* section) override {
    if (auto* form = qobject_cast<wb::TDrawForm*>(section)) form->CenterCanvas();
  }

 private:
  wb::TWhiteboard& board_;
};

}  // namespace

// Keep this order. WireRecordingOptions uses recording_, webcam_ and highCamera_, which
// WireRecording sets, and the lesson files are handed recording_ at the end.
TLessonWiring::TLessonWiring(TmainForm& form) : QObject(&form), form_(form) {
  board_ = new wb::TWhiteboard(form.DockPanel(), this);
  WireWhiteboard();
  WireShapesFlyout();
  WireRecording();
  WireRecordingOptions();
  WireDocumentImport(form_, *board_);
  WireOptions();
  new TLessonFileWiring(form_, *board_, recording_);  // owned by the window
}

TLessonWiring::~TLessonWiring() = default;

void TLessonWiring::WireWhiteboard() {
  wb::TWhiteboard* board = board_;
  wb::InstallPageBackgrounds(*board);
  // yesNo selects Yes and No, otherwise OK and Cancel; only Yes or OK gives true, so closing the
  // box counts as a refusal. The lesson files replace this callback for a moment when "新建" has
  // already settled the changes.
  board->Confirm = [this](const QString& text, bool yesNo, wb::TConfirmIcon icon) {
    const auto buttons = yesNo ? (QMessageBox::Yes | QMessageBox::No) : (QMessageBox::Ok | QMessageBox::Cancel);
    QMessageBox box(icon == wb::TConfirmIcon::Information ? QMessageBox::Information : QMessageBox::Question,
                    ApplicationTitle(), text, buttons, &form_);
    const int answer = box.exec();
    return answer == QMessageBox::Yes || answer == QMessageBox::Ok;
  };
  board->ShowError = [this](const QString& text) {
    QMessageBox::warning(&form_, ApplicationTitle(), text);
  };
  board->ShowSystemMessage = [this](const QString& text, const QString& link) { form_.ShowSystemMessage(text, link); };
  board->IsRecording = [this] { return form_.IsRecordingActive(); };
  board->DockParentSize = [this] { return form_.DockPanel()->size(); };
  // The pen and the canvas colour are the whiteboard's; the window shows them.
  auto showPen = [this, board] { form_.UpdatePenPictures(board->Tool.PenColor, board->Tool.PenSize); };
  connect(board, &wb::TWhiteboard::PenColorChanged, this, showPen);
  connect(board, &wb::TWhiteboard::PenSizeChanged, this, showPen);
  // The signals report later changes only, so the starting colour and size are shown by hand.
  showPen();
  auto showCanvasColor = [this](int32_t winColor) {
    QPalette p = form_.DockPanel()->palette();
    p.setColor(QPalette::Window, ColorFromWinValue(winColor));
    form_.DockPanel()->setPalette(p);
  };
  connect(board, &wb::TWhiteboard::CanvasColorChanged, this, showCanvasColor);
  board->SectionHintsChanged = [this](const QString& previousHint, const QString& nextHint) {
    form_.Action(TCommandId::PrevSection)->setToolTip(previousHint);
    form_.Action(TCommandId::NextSection)->setToolTip(nextHint);
  };

  form_.SetSectionHost(std::make_unique<WhiteboardSectionHost>(*board));
  form_.hooks().documentShown = [board] { return board->DocumentBarVisible(); };
  form_.hooks().insertPicture = [](QWidget* section, const QString& file) {
    wb::InsertPictureFile(qobject_cast<wb::TDrawForm*>(section), file);
  };
  // The screenshot tool: with Shift the main window stays and is part of the picture (no window
  // finder); otherwise it is put away first and comes back when the tool closes.
  form_.SetCommand(
      TCommandId::SnapShot,
      [this, board] {
        // Asks the system for the keys held at this moment; the modifiers of the last event
        // handled could be out of date.
        const bool keepWindow = QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
        if (!keepWindow) {
          form_.showMinimized();
          // Gives the window time to leave the screen before the tool starts, or it could still be
          // in the picture.
          WaitPumping(500);
        }
        auto* tool = new desktop::TfrmSnapShot(!keepWindow);
        tool->RestoreMainWindow = !keepWindow;
        tool->TempFolder = TmainForm::TempFolder();
        // The picture goes to the section that is current when it arrives, which need not be the
        // one shown when the tool was started.
        tool->OnPicture = [board](const QString& file) { wb::InsertPictureFile(board->CurrentSection(), file); };
        tool->OnRestoreMainWindow = [this] {
          // Put off to the event loop, so the tool's own call has returned before the window comes
          // back.
          QTimer::singleShot(0, &form_, [this] { form_.RestoreAfterScreenshot(); });
        };
        tool->ShowTool();
      },
      [] { return true; });

  // Gathers the whiteboard's commands with those for teaching aids, inserting and text, so that
  // one loop can hand them to the window.
  std::vector<wb::TWhiteboardCommand> commands = board->Commands();
  for (wb::TWhiteboardCommand& c : wb::TeachingAidCommands()) commands.push_back(std::move(c));
  for (wb::TWhiteboardCommand& c : wb::InsertCommands()) commands.push_back(std::move(c));
  for (wb::TWhiteboardCommand& c : wb::TextCommands(*board)) commands.push_back(std::move(c));
  for (const wb::TWhiteboardCommand& c : commands) {
    // Menu entries and list items have no window command; "新建" is the lesson files' (it settles
    // unsaved changes first).
    if (c.id == kNoCommand || c.id == TCommandId::NewLesson) continue;
    // Copied out of the entry because the list is local to this method, while the window calls
    // these functions for as long as it has the command.
    auto execute = c.execute;
    auto enabled = c.enabled;
    form_.SetCommand(c.id, [board, execute] { execute(*board); }, [board, enabled] { return enabled(*board); });
  }

  auto hasSection = [board] { return board->CurrentSection() != nullptr; };
  // "视频": a player window on the current section, at (20, 20), with the chosen file open and
  // paused. The dialog runs from the event loop so that whoever pressed the button is answered.
  form_.SetCommand(
      TCommandId::Video,
      [this, board] {
        // Only the request is made here. The file dialog opens once the command has returned.
        QMetaObject::invokeMethod(
            &form_,
            [this, board] {
              const QString file = cameras::TVideoPlayerForm::ChooseFile(&form_);
              // Read after the dialog has closed, because the sections may have changed while it
              // was open. A cancelled dialog gives an empty file name and ends the command here.
              wb::TDrawForm* section = board->CurrentSection();
              if (file.isEmpty() || !section || !section->ScrollBox || !section->ScrollBox->widget()) return;
              // The parent is the scrolled canvas and not the viewport, so the player moves along
              // with the page, (20, 20) is a position on the page, and the player is deleted
              // together with it.
              auto* player = new cameras::TVideoPlayerForm(section->ScrollBox->widget());
              player->OpenFile(file);
              player->move(20, 20);
              player->show();
              player->raise();
            },
            Qt::QueuedConnection);
      },
      hasSection);
  form_.SetCommand(TCommandId::PenSize,
                   [this, board] { board->ShowPenSizePopup(form_.Button(TCommandId::PenSize)); }, hasSection);
  form_.SetCommand(TCommandId::ColorMore,
                   [this, board] { board->MoreColors(form_.Button(TCommandId::ColorMore)); }, [] { return true; });
  form_.SetCommand(TCommandId::SectionManager,
                   [this, board] {
                     QMenu* menu = board->BuildSectionMenu(&form_);
                     // The menu is built anew at each press and popup() returns while it is still
                     // open, so it has to delete itself when it closes.
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     // Supplies the display modes as sizes. They are read each time the list is
                     // asked for, so a changed display is taken into account.
                     wb::ConnectSectionProperties(*board, menu, [] {
                       std::vector<QSize> sizes;
                       for (const platform::DisplayMode& m : platform::PrimaryDisplayModes())
                         sizes.emplace_back(m.width, m.height);
                       return sizes;
                     });
                     menu->popup(QCursor::pos());
                   },
                   [] { return true; });
  form_.SetCommand(TCommandId::PPTPages,
                   [board] {
                     wb::TDrawForm* f = board->CurrentSection();
                     if (!f) return;
                     auto* menu = new QMenu;
                     // This menu has no parent, so nothing else would delete it.
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     f->FillPageMenu(menu);
                     menu->popup(QCursor::pos());
                   },
                   [board] { return board->DocumentBarVisible(); });

  // "导出PDF...": the sections as PDF pages; a failure in a message box, not a notice.
  form_.SetCommand(TCommandId::ExportPdf,
                   [this, board] {
                     // Two ways to report: notices go to the window's system message along with
                     // the file, errors to a box that has to be answered.
                     wb::ExportPdfExecute(
                         *board, &form_, [this](const QString& text, const QString& file) { form_.ShowSystemMessage(text, file); },
                         [this](const QString& text) { QMessageBox::warning(&form_, ApplicationTitle(), text); });
                   },
                   hasSection);

  form_.SetCommand(TCommandId::Background,
                   [this, board] {
                     QToolButton* button = form_.Button(TCommandId::Background);
                     QMenu* menu = wb::BuildBackgroundMenu(*board, &form_, [button](const QString& caption) {
                       // The chosen background's caption becomes the button's tooltip. The button
                       // is tested because the menu also has to work without one.
                       if (button) button->setToolTip(caption);
                     });
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     menu->popup(QCursor::pos());
                   },
                   hasSection);

  // The canvas-size grip and the section commands follow the section shown.
  connect(board, &wb::TWhiteboard::SectionChanged, this, [this, board] {
    board->IdleUpdate();
    form_.CommandsChanged();
  });
  // Sets the starting state, as no section change has been signalled to this connection yet.
  board->IdleUpdate();
}

void TLessonWiring::WireShapesFlyout() {
  wb::TWhiteboard* board = board_;
  QListWidget* list = form_.PolygonVertexList();
  // The same command opens and closes the list.
  form_.SetCommand(TCommandId::Polygon, [list] { list->setVisible(!list->isVisible()); },
                   [board] { return board->CurrentSection() != nullptr; });
  // An item carries its number of corners; "取消" carries none.
  connect(list, &QListWidget::itemClicked, this, [board, list](QListWidgetItem* item) {
    // An item without a number reads as 0, so "取消" only hides the list. An item with 5 adds a
    // regular polygon of five corners, provided there is a section to draw on.
    const int corners = item->data(Qt::UserRole).toInt();
    if (corners > 0 && board->CurrentSection()) board->AddShape(wb::KindRegularPolygon, corners);
    list->hide();
  });
  connect(form_.ShapeFill(), &QCheckBox::toggled, board, &wb::TWhiteboard::ShapeFillChanged);
  connect(form_.ShapeOpacity(), &QSpinBox::valueChanged, board, &wb::TWhiteboard::ShapeAlphaChanged);
}

void TLessonWiring::WireRecording() {
  TRecordingHost host;
  // The part of the canvas that can be seen, in screen coordinates. A canvas 800 wide and 1000
  // high at (300, -100), behind a viewport of 1200 by 700 at (100, 80), gives 800 by 700 at (300,
  // 80). Without a section the rectangle is empty.
  host.pageArea = [this]() -> QRect {
    wb::TDrawForm* f = board_->CurrentSection();
    if (!f || !f->PaintBox || !f->ScrollBox) return {};
    const QRect canvas(f->PaintBox->mapToGlobal(QPoint(0, 0)), f->PaintBox->size());
    QWidget* viewport = f->ScrollBox->viewport();
    const QRect visible(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    return canvas.intersected(visible);
  };
  host.showSystemMessage = [this](const QString& text, const QString& link) { form_.ShowSystemMessage(text, link); };
  host.minimizeApplication = [this] { form_.showMinimized(); };
  // Screen recording leaves only the screen pen's toolbar, at the screen's top-right corner.
  host.openScreenPen = [] { desktop::TScreenPenToolsForm::OpenForScreenRecording(QPoint()); };
  host.restoreApplication = [this] {
    form_.showNormal();
    form_.raise();
  };
  // Adds the camera callbacks to the host, so it has to come before the host is handed to the
  // recorder on the next line.
  WireCameras(host);
  recording_ = new TRecordingControl(&form_, host, this);
  TRecordingControl* control = recording_;

  form_.SetCommand(TCommandId::BeginClassRoom, [control] { control->actBeginClassRoomExecute(); },
                   [control] { return control->BeginClassRoomEnabled(); });
  form_.SetCommand(TCommandId::PauseResume, [control] { control->actPauseResumeExecute(); },
                   [control] { return control->PauseResumeEnabled(); });

  QAction* recordScreen = form_.RecordScreenItem();
  // Its enabled state follows the recording state (TRecordingControl::SetState).
  connect(recordScreen, &QAction::triggered, control, &TRecordingControl::ItemRecordScreenClick);
  control->BindActions(form_.Action(TCommandId::BeginClassRoom), form_.Action(TCommandId::PauseResume),
                       recordScreen);
  control->BindButtons(form_.Button(TCommandId::BeginClassRoom), form_.Button(TCommandId::PauseResume));
  connect(control, &TRecordingControl::stateChanged, this,
          [this, control](TRecordingControl::State) {
            // The window is told first because the whiteboard's IsRecording callback asks the
            // window. With the two calls swapped, the whiteboard would update itself from the
            // state before.
            form_.SetRecordingActive(control->IsRecording());
            board_->IdleUpdate();  // no canvas-size grip while recording
          });

  // Through these hooks the window can drive the recorder without knowing its class.
  form_.hooks().recordingFrameExists = [control] { return control->Frame() != nullptr; };
  form_.hooks().createRecordingFrame = [control] { control->CreateFrame(); };
  form_.hooks().stopRecording = [control] { control->StopRecording(); };
  form_.hooks().lastRecordingFile = [control] { return control->LastFileName(); };

  // The status bar sits right of the play button.
  if (auto* layout = qobject_cast<QBoxLayout*>(form_.BottomToolbar()->layout())) {
    // indexOf gives -1 when the button is not in this layout, and the status bar then goes to the
    // end. With the button at 4 it is inserted at 5.
    const int play = layout->indexOf(form_.Button(TCommandId::Play));
    layout->insertWidget(play < 0 ? layout->count() : play + 1, control->StatusBar());
  }
}

// The webcam window from "摄像头" and its menu, and with a recording; the document camera.
void TLessonWiring::WireCameras(TRecordingHost& host) {
  // The webcam window learns about the page only through these callbacks. Without a section the
  // width is 0, and a hidden scroll bar also counts as 0 wide.
  TVideoCameraHost cam;
  cam.dockPanel = [this] { return form_.DockPanel(); };
  cam.pageWidth = [this] {
    wb::TDrawForm* f = board_->CurrentSection();
    return f && f->PaintBox ? f->PaintBox->width() : 0;
  };
  cam.verticalScrollBarWidth = [this] {
    wb::TDrawForm* f = board_->CurrentSection();
    QScrollBar* bar = f && f->ScrollBox ? f->ScrollBox->verticalScrollBar() : nullptr;
    return bar && bar->isVisible() ? bar->width() : 0;
  };
  cam.showSystemMessage = [this](const QString& text) { form_.ShowSystemMessage(text); };
  cam.openCaptureOptions = [this] {
    // Goes through the window's action because the dialog's command is set only later, in
    // WireRecordingOptions. The action is looked up when the callback runs, and a missing or
    // disabled one is passed over.
    if (QAction* a = form_.Action(TCommandId::CaptureOptions); a && a->isEnabled()) a->trigger();
  };
  cam.dialogParent = [this] { return &form_; };
  webcam_ = new TVideoCameraManager(cam, this);
  TVideoCameraManager* webcam = webcam_;
  THighCameraHost doc;
  doc.canvasView = [this]() -> QWidget* {
    wb::TDrawForm* f = board_->CurrentSection();
    return f ? f->PaintBox : nullptr;
  };
  // Both cameras report and open their dialogs in the same way, so the callbacks are taken over
  // from the webcam's host.
  doc.showSystemMessage = cam.showSystemMessage;
  doc.dialogParent = cam.dialogParent;
  // Shows the document camera's state on its button. The accessible name is changed too, so that
  // screen readers hear the same caption.
  doc.setButtonCaption = [this](const QString& caption, const QColor& color) {
    if (QAction* a = form_.Action(TCommandId::HighCamera)) a->setText(caption);
    if (QToolButton* b = form_.Button(TCommandId::HighCamera)) {
      QPalette p = b->palette();
      p.setColor(QPalette::ButtonText, color);
      b->setPalette(p);
      b->setAccessibleName(caption);
    }
  };
  highCamera_ = new THighCameraManager(doc, this);
  THighCameraManager* highCamera = highCamera_;
  form_.SetCommand(TCommandId::HighCamera, [highCamera] { highCamera->Toggle(); },
                   [this] { return board_->CurrentSection() != nullptr; });
  // Answers for both cameras, while the two callbacks below open and close the webcam only. A
  // recorder that sees a camera open may be looking at the document camera.
  host.cameraWindowsOpen = [webcam, highCamera] { return webcam->IsOpen() || highCamera->IsOpen(); };
  host.openWebcam = [webcam] { webcam->Open(); };
  host.closeWebcam = [webcam] { webcam->Close(); };
  for (TCommandId id : {TCommandId::Webcam, TCommandId::WebcamOpen})
    form_.SetCommand(id, [webcam] { webcam->Toggle(); }, [] { return true; });
}

// "选项" and the menu item "设置": the options dialog; after its "确定" every section follows
// the new canvas settings.
void TLessonWiring::WireOptions() {
  // Commands are brought up to date first, so the test below does not rely on an old enabled
  // state. A disabled action is not triggered. The id has to be one the window has an action for,
  // as the pointer is not tested.
  auto runAction = [this](TCommandId id) {
    form_.UpdateCommands();
    if (QAction* a = form_.Action(id); a->isEnabled()) a->trigger();
  };
  form_.SetCommand(
      TCommandId::Options,
      [this, runAction] {
        // Filled anew for each opening and then moved into the dialog. The enabled questions are
        // functions, so the dialog gets the state at the time it asks and not the one at opening.
        TConfigHost host;
        host.mainWindow = &form_;
        host.topToolbar = form_.TopToolbar();
        host.showWarning = [this](const QString& text) {
          // Earlier messages are closed first, so warnings from the dialog replace one another and
          // do not pile up.
          form_.CloseSystemMessages();
          form_.ShowSystemMessage(text);
        };
        host.downloadInk = [runAction] { runAction(TCommandId::DownloadInk); };
        host.downloadInkEnabled = [this] { return form_.Action(TCommandId::DownloadInk)->isEnabled(); };
        host.openCaptureOptions = [runAction] { runAction(TCommandId::CaptureOptions); };
        host.captureOptionsEnabled = [this] { return form_.Action(TCommandId::CaptureOptions)->isEnabled(); };
        host.openWatermark = [runAction] { runAction(TCommandId::LogoConfig); };
        host.watermarkEnabled = [this] { return form_.Action(TCommandId::LogoConfig)->isEnabled(); };
        TConfigForm* dialog = OpenConfigForm(std::move(host), &form_);
        connect(dialog, &TConfigForm::Confirmed, this, [this](bool canvasChanged) {
          // The dock follows the canvas colour the sections take (CanvasColorChanged).
          ApplyConfigToSections(*board_, canvasChanged);
        });
      },
      [] { return true; });
}

// "摄像头选项" (also the camera menu's "设置", the webcam window's "设 置" and the start check for
// a microphone), "课件水印", and the microphone check when a recording starts.
void TLessonWiring::WireRecordingOptions() {
  auto openOptions = [this] {
    // A visible options window is brought to the front and not built a second time, which would
    // leave two of them competing for the devices.
    if (captureOptions_ && captureOptions_->isVisible()) {
      captureOptions_->raise();
      return;
    }
    QWidget* master = form_.DockPanelMaster();
    TVideoMiscConfigHost host;
    // Reaches recording_ when the check is requested, which is one reason the recorder has to
    // exist before this wiring.
    host.deviceCheck = [this] { recording_->StatusCommand(QStringLiteral("DEVICE")); };
    host.showWebcam = [this] {
      // A window already open reopens with the camera just chosen.
      if (webcam_->IsOpen()) webcam_->Close();
      webcam_->Open();
    };
    // "高拍仪": the document camera's own dialog (modal, so from the event loop); the preview,
    // stopped so that the dialog can have the camera, takes it again afterwards.
    host.openDocumentCamera = [this] {
      QMetaObject::invokeMethod(
          this,
          [this] {
            highCamera_->RunConfig();
            // Tested again because the options window may have been closed while the other dialog
            // was running.
            if (captureOptions_) captureOptions_->ResumePreview();
          },
          Qt::QueuedConnection);
    };
    auto* options = new TVideoMiscConfigForm(host, master ? master : &form_);
    captureOptions_ = options;
    options->buttonOk->setIcon(ShellIcon(QStringLiteral("ok")));
    options->buttonClose->setIcon(ShellIcon(QStringLiteral("cancel")));
    // Sizes the window to its content before it is centred, as the position is worked out from its
    // width and height. In a parent 1200 wide, a window of 500 goes to x = 350. In a parent of 400
    // the result would be -50, and the limit of 0 keeps the left edge in view.
    options->adjustSize();
    // Docked over the page area, centred in it.
    if (QWidget* parent = options->parentWidget())
      options->move(std::max(0, (parent->width() - options->width()) / 2),
                    std::max(0, (parent->height() - options->height()) / 2));
    options->show();
    options->raise();
  };
  form_.SetCommand(TCommandId::CaptureOptions, openOptions, [] { return true; });
  // The hook gets the same function as the command, so both ways in share the test for a window
  // already open.
  form_.hooks().openCaptureOptions = openOptions;

  form_.SetCommand(
      TCommandId::LogoConfig,
      [this] {
        // Modal, so it runs from the event loop: whoever pressed the command gets its answer first.
        QMetaObject::invokeMethod(
            &form_,
            [this] {
              wb::TDrawForm* current = board_->CurrentSection();
              // The dialog is given the current section's canvas colour, or white when there is no
              // section.
              TLogoConfigForm dialog(current ? current->CanvasColor : QColor(Qt::white), &form_);
              // Looked up by object name, so renaming the button in the dialog would lose the icon
              // without any error.
              if (auto* ok = dialog.findChild<QAbstractButton*>(QStringLiteral("buttonOk")))
                ok->setIcon(ShellIcon(QStringLiteral("ok")));
              if (auto* cancel = dialog.findChild<QAbstractButton*>(QStringLiteral("buttonClose")))
                cancel->setIcon(ShellIcon(QStringLiteral("cancel")));
              if (dialog.exec() != QDialog::Accepted) return;
              // After "确定" the watermark is applied to every section, not just the one shown.
              // Cancelling returns before this and leaves them as they are.
              for (int i = 0; i < board_->SectionCount(); ++i)
                if (wb::TDrawForm* f = board_->Section(i)) wb::ApplyLogo(*f);
            },
            Qt::QueuedConnection);
      },
      [] { return true; });

  // A muted microphone, or one at level 0, records a silent lesson: say so as it starts.
  auto previous = std::make_shared<TRecordingControl::State>(recording_->CurrentState());
  // The signal carries only the new state, so the one before is kept in previous, which starts
  // with the state at wiring time. The comparison has to come before the update, and the update
  // before the early return, or the next signal would be compared with an outdated state.
  connect(recording_, &TRecordingControl::stateChanged, this, [this, previous](TRecordingControl::State s) {
    // Only the step from Armed to Recording counts as a start, so Recording reached from another
    // state brings no second notice.
    const bool starting = s == TRecordingControl::State::Recording && *previous == TRecordingControl::State::Armed;
    *previous = s;
    if (!starting) return;
    // Checked once the start has settled: a recording that failed to start says why on its own.
    QTimer::singleShot(0, this, [this] {
      // By now a failed start has had its turn in the event loop, and a microphone warning on top
      // of its message would mislead.
      if (!recording_->IsRecording()) return;
      // The check is made for the capture device named in the settings, read at this moment. An
      // empty text means there is nothing to report.
      const std::string warning = MicrophoneSilenceWarning(ReadSetting(keys::CaptureDirectSoundGUID));
      if (!warning.empty()) form_.ShowSystemMessage(QString::fromStdString(warning));
    });
  });
}

}  // namespace trv::shell
