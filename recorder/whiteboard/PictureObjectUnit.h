#pragma once
// Pictures, attachments and music clips on a section, and the commands that make them:
// "图 片" (a picture file), "附件" (attachment panels), "音乐" (music clips).
//
// InsertPictureFile is the one way a picture reaches a section: the file dialog, a drop on the
// main window, the clipboard and the screenshot tool all call it.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "WhiteboardUnit.h"

namespace trv::wb {

class TDrawForm;

// Puts the picture in `file` on the section's object layer at (10, 10) in its natural size
// (large pictures shrunk) and switches to object mode with the picture current. A missing file
// does nothing; a file that is no readable picture shows a message and adds nothing. Returns
// whether a picture was added.
bool InsertPictureFile(TDrawForm* section, const QString& file);

// An attachment panel / a music clip for each existing file, the i-th (from 0) at
// (10 i + 31, 20 i + 31) in the section's scroll box. Returns how many were made.
int InsertAttachments(TDrawForm* section, const QStringList& files);
int InsertMusicClips(TDrawForm* section, const QStringList& files);

// The open dialogs; tests drive the real dialog by finding it among the top-level widgets.
QString ChoosePictureFile(QWidget* parent);
QStringList ChooseFiles(QWidget* parent, const QString& filter);

// "图 片", "附件" and "音乐", for the main window's wiring.
std::vector<TWhiteboardCommand> InsertCommands();

}  // namespace trv::wb
