#include "DocumentWiring.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QToolButton>

#include "DocumentPages.h"
#include "ImportExUnit.h"
#include "PictureObjectUnit.h"
#include "StartupUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"
#include "webResourcesUnit.h"

namespace trv::shell {

void WireDocumentImport(TmainForm& form, wb::TWhiteboard& board) {
  board.LoadPageImage = [](wb::TDrawForm& section, const std::string& file) { docs::ShowDocumentPage(section, file); };

  docs::TDocumentHost host;
  host.mainWindow = &form;
  host.title = [] { return ApplicationTitle(); };
  host.showSystemMessage = [&form](const QString& text, const QString& link) { form.ShowSystemMessage(text, link); };
  host.showWarning = [&form](const QString& text) { QMessageBox::warning(&form, ApplicationTitle(), text); };
  host.bottomToolbarHeight = [&form] {
    QWidget* bar = form.findChild<QWidget*>(QStringLiteral("ToolBarBottom"));
    return bar ? bar->height() : 0;
  };
  host.selectPen = [&form] {
    if (QAction* pen = form.Action(QStringLiteral("actsbLine")); pen && pen->isEnabled()) pen->trigger();
  };
  auto* import = new docs::TDocumentImport(host, board, &form);

  // " 从云端导入...        ": the chooser turns into the cloud library.
  import->BrowseCloud = [import] {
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
    const QWidget* master = form.findChild<QWidget*>(QStringLiteral("DockPanelMaster"));
    const QWidget* dock = form.findChild<QWidget*>(QStringLiteral("DockPanel"));
    const int top = master ? master->mapTo(&form, QPoint(0, 0)).y() : 0;
    const int height = dock && dock->height() > 0 ? dock->height() : form.height() - top;
    return QRect(form.mapToGlobal(QPoint(form.width() - 500, top)), QSize(500, height));
  };
  auto* web = new docs::TWebResources(resources, &form);
  form.SetCommand(QStringLiteral("actResources"), [web] { web->Show(docs::TResourcePage::Library); },
                  [] { return true; });
  board.ShowMoreBackgrounds = [web] { web->Show(docs::TResourcePage::Backgrounds); };

  // The command's caption follows the current section each time the commands are updated.
  form.SetCommand(QStringLiteral("actInsertPointView"), [import] { import->actInsertPointViewExecute(); },
                  [&form, import] {
                    const QString caption = import->ImportCaption();
                    QAction* a = form.Action(QStringLiteral("actInsertPointView"));
                    if (a && a->text() != caption) {
                      a->setText(caption);
                      if (QToolButton* b = form.Button(QStringLiteral("actInsertPointView"))) b->setAccessibleName(caption);
                    }
                    return true;
                  });

  // "动画": no movie player exists here, so a movie file (known by its bytes) gets a message; a
  // slide file that is no movie (a PDF saved as .swf) comes in as pages. The dialog runs from the
  // event loop so that whoever pressed the button is answered first.
  form.SetCommand(
      QStringLiteral("actInsertFlash"),
      [&form, &board, import] {
        QMetaObject::invokeMethod(
            &form,
            [&form, &board, import] {
              const QString file =
                  QFileDialog::getOpenFileName(&form, QStringLiteral("插入Flash"), QString(),
                                               QStringLiteral("Flash 动画(*.swf) (*.swf)"))
                      .trimmed();
              if (file.isEmpty() || !QFileInfo(file).isFile() || !board.CurrentSection()) return;
              if (docs::IsMovieFile(file.toStdString())) {
                QMessageBox::warning(&form, ApplicationTitle(),
                                     QString::fromStdString(docs::MovieFileMessage(file.toStdString())));
                return;
              }
              import->InsertDocument(file, QStringLiteral("SWF"));
            },
            Qt::QueuedConnection);
      },
      [&board] { return board.CurrentSection() != nullptr; });
}

}  // namespace trv::shell
