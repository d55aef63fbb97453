/*
 * Joins document import, the resource window, the slide viewer and the floating slide windows to
 * the main window. It fills callback structs and registers commands once; the work itself happens
 * later, when a command or one of those objects calls back. The import object is the hub: it
 * reaches the chooser, the viewer and the viewer's size panel through callbacks assigned here. The
 * warning and pen callbacks are shared between import and viewer, so host must be filled before
 * viewerHost.
 */
#include "DocumentWiring.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollArea>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include <memory>

#include "DocumentPages.h"
#include "FlashButtonStyle.h"
#include "ImportExUnit.h"
#include "NewFlashControlUnit.h"
#include "NewPPTControlUnit.h"
#include "PictureObjectUnit.h"
#include "StartupUnit.h"
#include "pptBrowerSizeUnit.h"
#include "pptBrowerUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"
#include "webResourcesUnit.h"

namespace trv::shell {

// The callbacks keep references to form and board long after this function has returned, so both
// must outlive whatever can still call them.
void WireDocumentImport(TmainForm& form, wb::TWhiteboard& board) {
  board.LoadPageImage = [](wb::TDrawForm& section, const std::string& file) { docs::ShowDocumentPage(section, file); };

  docs::TDocumentHost host;
  host.mainWindow = &form;
  host.title = [] { return ApplicationTitle(); };
  host.showSystemMessage = [&form](const QString& text, const QString& link) { form.ShowSystemMessage(text, link); };
  host.showWarning = [&form](const QString& text) { QMessageBox::warning(&form, ApplicationTitle(), text); };
  host.bottomToolbarHeight = [&form] {
    return form.BottomToolbar()->height();
  };
  host.selectPen = [&form] {
    // Triggering the action selects the pen just as the command itself would; a missing or
    // disabled action leaves the current tool alone.
    if (QAction* pen = form.Action(TCommandId::Pen); pen && pen->isEnabled()) pen->trigger();
  };
  auto* import = new docs::TDocumentImport(host, board, &form);

  // " 从云端导入...        ": the chooser turns into the cloud library.
  import->BrowseCloud = [import] {
    // Without a chooser the call does nothing. The temporary folder is supplied before OpenCloud,
    // so it is in place when the cloud library starts.
    if (docs::TGetPPTCloudExForm* chooser = import->Chooser()) {
      chooser->tempFolder = [] { return TmainForm::TempFolder(); };
      chooser->OpenCloud();
    }
  };

  // "资源库" and "更多背景": one resource window for the run, at the right edge of the main window.
  docs::TwebResourcesForm::THost resources;
  resources.mainWindow = &form;
  resources.title = [] { return ApplicationTitle(); };
  resources.tempFolder = [] { return TmainForm::TempFolder(); };
  resources.insertPicture = [&board](const QString& file) { return wb::InsertPictureFile(board.CurrentSection(), file); };
  resources.showNotice = [&form](const QString& text) { form.ShowSystemMessage(text, QString()); };
  resources.placement = [&form] {
    // The top is measured inside the form, and mapToGlobal below turns the corner into screen
    // coordinates. In a form 1280 wide with the dock area at 90, the corner is (780, 90) before
    // that step.
    const int top = form.DockPanelMaster()->mapTo(&form, QPoint(0, 0)).y();
    // A dock panel without height gives way to the room below top: a form 800 high with top at 90
    // gives 710.
    const int height = form.DockPanel()->height() > 0 ? form.DockPanel()->height() : form.height() - top;
    return QRect(form.mapToGlobal(QPoint(form.width() - 500, top)), QSize(500, height));
  };
  auto* web = new docs::TWebResources(resources, &form);
  form.SetCommand(TCommandId::Resources, [web] { web->Show(docs::TResourcePage::Library); },
                  [] { return true; });
  board.ShowMoreBackgrounds = [web] { web->Show(docs::TResourcePage::Backgrounds); };

  // The command's caption follows the current section each time the commands are updated.
  form.SetCommand(TCommandId::InsertPointView, [import] { import->actInsertPointViewExecute(); },
                  [&form, import] {
                    // The enabled check doubles as the refresh of the caption, because it runs on
                    // each update of the commands. It must therefore stay cheap and must not start
                    // an update itself.
                    const QString caption = import->ImportCaption();
                    QAction* a = form.Action(TCommandId::InsertPointView);
                    // An unchanged caption skips the work; a changed one goes to the action and to
                    // the button's accessible name together, so the two stay in step.
                    if (a && a->text() != caption) {
                      a->setText(caption);
                      if (QToolButton* b = form.Button(TCommandId::InsertPointView)) b->setAccessibleName(caption);
                    }
                    return true;
                  });

  // Presentations and slide files open in a slide viewer on the section; "调整大小" shows its
  // size panel.
  docs::TViewerHost viewerHost;
  // This struct is local, so CreateViewer captures it by value; a reference would dangle once the
  // wiring is done.
  viewerHost.tempFolder = [] { return TmainForm::TempFolder(); };
  viewerHost.showWarning = host.showWarning;
  viewerHost.selectPen = host.selectPen;
  viewerHost.commandsChanged = [&form] { form.UpdateCommands(); };
  import->CreateViewer = [&form, &board, viewerHost](wb::TDrawForm& section, const QString& file,
                                                      const QString& kind) {
    const bool opened = docs::InsertViewer(section, file, kind, board.DockPanel, viewerHost) != nullptr;
    // The import button draws the eye: it now reads "调整大小".
    if (opened)
      if (QToolButton* b = form.Button(TCommandId::InsertPointView)) TFlashButtonStyle::Start(b);
    return opened;
  };
  // The holder is shared, so copies of the lambda below see the same panel. The QPointer inside
  // turns null when the panel is deleted, which keeps the later close away from a freed object.
  auto sizePanel = std::make_shared<QPointer<docs::TpptBrowerSizeForm>>();
  import->ShowViewerSize = [&board, sizePanel] {
    wb::TDrawForm* section = board.CurrentSection();
    // No section, no viewer and a viewer of another type all end up as null here, and no panel
    // opens.
    auto* viewer = section ? qobject_cast<docs::TpptBrowerForm*>(section->DocViewer.data()) : nullptr;
    if (!viewer) return;
    // An earlier panel is closed before its pointer is replaced; otherwise it could stay open with
    // nothing here referring to it.
    if (*sizePanel) (*sizePanel)->close();
    *sizePanel = docs::TpptBrowerSizeForm::Open(*viewer, board.DockPanel, true);
    TFlashButtonStyle::Start((*sizePanel)->ButtonOk);
  };

  // "PPT" and "动画" put a small floating slide window on the section. No movie player exists
  // here, so a movie file (known by its bytes) gets a message. The dialogs run from the event
  // loop so that whoever pressed the button is answered first.
  auto floating = [&form, &board](bool presentation) {
    // The form is the context of the queued call, so the call is dropped if the form is destroyed
    // first. The flag is captured by value because the caller's argument is gone by then.
    QMetaObject::invokeMethod(
        &form,
        [&form, &board, presentation] {
          const QString file =
              presentation
                  ? QFileDialog::getOpenFileName(&form, QStringLiteral("插入ppt"), QString(),
                                                 docs::TGetPPTCloudExForm::PowerPointFilter())
                  : QFileDialog::getOpenFileName(&form, QStringLiteral("插入Flash"), QString(),
                                                 QStringLiteral("Flash 动画(*.swf) (*.swf)"))
                        .trimmed();
          // The section is fetched after the file dialog, which runs its own event loop: the
          // current section may have changed while it was open.
          wb::TDrawForm* section = board.CurrentSection();
          // A cancelled dialog gives an empty name. The scroll box is needed too, because its
          // inner widget is handed to the slide window below.
          if (file.isEmpty() || !QFileInfo(file).isFile() || !section || !section->ScrollBox) return;
          if (docs::IsMovieFile(file.toStdString())) {
            QMessageBox::warning(&form, ApplicationTitle(),
                                 QString::fromStdString(docs::MovieFileMessage(file.toStdString())));
            return;
          }
          QWidget* inside = section->ScrollBox->widget();
          // Both branches of the conditional need one common type, so the first is cast to the
          // base class and the second converts by itself.
          docs::TFloatingSlideForm* w =
              presentation ? static_cast<docs::TFloatingSlideForm*>(
                                 docs::TNewPPTControlForm::Open(file, TmainForm::TempFolder(), inside))
                           : docs::TNewFlashControlForm::Open(file, TmainForm::TempFolder(), inside);
          // With the form as context, the connection ends when either the slide window or the form
          // is destroyed.
          QObject::connect(w, &docs::TFloatingSlideForm::Failed, &form, [&form](const QString& why) {
            QMessageBox::warning(&form, ApplicationTitle(), why);
          });
        },
        Qt::QueuedConnection);
  };
  // The command needs a current section, yet the handler tests for one again, since the section
  // can go away between the click and the queued call.
  form.SetCommand(TCommandId::InsertPPT, [floating] { floating(true); },
                  [&board] { return board.CurrentSection() != nullptr; });
  form.SetCommand(TCommandId::InsertFlash, [floating] { floating(false); },
                  [&board] { return board.CurrentSection() != nullptr; });
}

}  // namespace trv::shell
