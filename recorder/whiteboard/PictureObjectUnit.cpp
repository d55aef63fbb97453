/*
 * Brings pictures, attachment panels and music clips from files onto a section, and supplies the
 * commands that ask for those files. A picture is decoded first and then handed to the section's
 * object layer, while attachments and clips become child widgets of the scroll box's content. Both
 * kinds of panel share one insertion loop and differ in the factory call passed to it. A cancelled
 * dialog yields an empty result, which ends in nothing being inserted.
 */
#include "PictureObjectUnit.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QScrollArea>

#include "DrawUnit.h"
#include "FileObjControlUnit.h"
#include "MediaControlUnit.h"
#include "PictureLoader.h"

namespace trv::wb {

bool InsertPictureFile(TDrawForm* section, const QString& file) {
  if (!section || !section->ObjectLayer || !QFileInfo(file).isFile()) return false;
  section->DropFloatingArea();
  section->SetInkMode(false);
  // The picture decodes aside while the windows go on; the section may be gone by then.
  const QPointer<TDrawForm> alive(section);
  TPictureLoad loaded = LoadPictureAside(file);
  if (!alive || !section->ObjectLayer) return false;
  if (loaded.image.isNull()) {
    if (section->Board().ShowError) section->Board().ShowError(loaded.error);
    return false;
  }
  // The switch to object mode comes after the layer has accepted the picture, so a refused one
  // does not cause it.
  if (!section->ObjectLayer->AddPictureImage(loaded.image)) return false;
  section->Board().ObjectModeExecute();
  section->UpdateCanvas();
  return true;
}

namespace {

// The section's running counter of music clips.
int NextClipNumber(TDrawForm& section) {
  // An unset property reads as 0, so a section's first clip is number 1. The count is kept on the
  // section itself, so each section numbers its own clips. The number is taken before the clip is
  // created, so a file that fails to play still uses one up.
  const int n = section.property("trvClipCounter").toInt() + 1;
  section.setProperty("trvClipCounter", n);
  return n;
}

QPoint PanelPlace(int i) { return QPoint(10 * i + 31, 20 * i + 31); }

template <typename Make>
int InsertPanels(TDrawForm* section, const QStringList& files, Make make) {
  if (!section || !section->ScrollBox || !section->ScrollBox->widget()) return 0;
  QWidget* host = section->ScrollBox->widget();
  QApplication::processEvents();
  // Painting is held back until the loop ends, so the new panels appear together.
  host->setUpdatesEnabled(false);
  int made = 0;
  // The place follows the file's index, not the number made: if file 0 is missing, file 1 still
  // goes to (41, 51). The existence test comes first, so a missing file never reaches the factory.
  for (int i = 0; i < files.size(); ++i)
    if (QFileInfo(files[i]).isFile() && make(host, files[i], PanelPlace(i))) ++made;
  host->setUpdatesEnabled(true);
  return made;
}

}  // namespace

int InsertAttachments(TDrawForm* section, const QStringList& files) {
  return InsertPanels(section, files, [](QWidget* host, const QString& f, QPoint at) {
    return TFileObjControlForm::Create(host, f, at) != nullptr;
  });
}

int InsertMusicClips(TDrawForm* section, const QStringList& files) {
  return InsertPanels(section, files, [section](QWidget* host, const QString& f, QPoint at) {
    return TMediaControlForm::Create(host, f, at, section->CanvasColor, NextClipNumber(*section)) != nullptr;
  });
}

QString ChoosePictureFile(QWidget* parent) {
  QFileDialog dialog(parent, QString(), QString(),
                     QStringLiteral("图像文件 (*.gif *.jpg *.jpeg *.bmp *.ico *.emf *.wmf *.png)"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().first();
}

QStringList ChooseFiles(QWidget* parent, const QString& filter) {
  QFileDialog dialog(parent, QString(), QString(), filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setObjectName(QStringLiteral("OpenFilesDialog"));
  // Callers need no test for a cancelled dialog, as InsertPanels makes nothing from an empty list.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

std::vector<TWhiteboardCommand> InsertCommands() {
  auto hasSection = [](const TWhiteboard& wb) { return wb.CurrentSection() != nullptr; };
  return {
      {"图 片",
       [](TWhiteboard& wb) {
         const QString file = ChoosePictureFile(wb.DockPanel);
         // The current section is looked up after the dialog has closed, so the picture goes to
         // whichever section is current then.
         if (!file.isEmpty()) InsertPictureFile(wb.CurrentSection(), file);
       },
       hasSection, TCommandId::Picture},
      {"附件",
       [](TWhiteboard& wb) {
         const QStringList files = ChooseFiles(wb.DockPanel, QStringLiteral("所有文件(*)"));
         InsertAttachments(wb.CurrentSection(), files);
       },
       hasSection, TCommandId::Attachment},
      {"音乐",
       [](TWhiteboard& wb) {
         const QStringList files =
             ChooseFiles(wb.DockPanel, QStringLiteral("音频文件(*.mp3 *.wav *.mid *.midi *.ogg *.flac *.m4a)"));
         InsertMusicClips(wb.CurrentSection(), files);
       },
       hasSection, TCommandId::Music},
  };
}

}  // namespace trv::wb
