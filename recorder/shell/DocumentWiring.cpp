#include "DocumentWiring.h"

#include <QAction>
#include <QMessageBox>
#include <QToolButton>

#include "ImportExUnit.h"
#include "StartupUnit.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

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
}

}  // namespace trv::shell
