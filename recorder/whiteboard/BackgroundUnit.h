#pragma once
// Page backgrounds of the sections: the ruled paper styles of the background menu (pmBGGridStyle),
// background and document page pictures, the dotted grid overlay and the page logo.
//
// Wiring in the main window: InstallPageBackgrounds(board) once (it sets the board's hooks for
// page pictures, the grid overlay and the logo); the "背景" button shows
// BuildBackgroundMenu(board, button, onChosen) at the cursor, and onChosen gives the button the
// chosen item's caption as its hint.
#include <QString>

#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace trv::wb {

class TDrawForm;
class TWhiteboard;

// The ruled style (0 to 8) drawn on the section's base bitmap in the pen colour, then the logo.
void DrawBackground(TDrawForm& form, int style, int32_t penWinColor);
// A picture drawn into the section's base bitmap (see DrawPageImage); false when there is none.
bool LoadPageImage(TDrawForm& form, const std::string& file, int mode);
// The section's GridLayer as the settings ask for it.
void DrawGridOverlay(TDrawForm& form);
// The section's LogoLayer from LogoFile, LogoFileLocation and MasterAlpha.
void ApplyLogo(TDrawForm& form);

void InstallPageBackgrounds(TWhiteboard& board);

// The background menu; onChosen(caption) runs after every item but "更多背景" (after the picture
// item only when a picture was loaded).
QMenu* BuildBackgroundMenu(TWhiteboard& board, QWidget* parent, std::function<void(const QString&)> onChosen);
// "更多背景": the resource page (ResourceAddress) in the desktop's browser. Only http and https
// addresses are opened; false (with a message) otherwise.
bool OpenMoreBackgrounds(TWhiteboard& board);
// Whether an address may be handed to the browser.
bool IsWebAddress(const QString& address);

}  // namespace trv::wb
