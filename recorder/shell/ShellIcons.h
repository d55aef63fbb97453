#pragma once
// Small pictures of the main window, drawn rather than shipped as files.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace trv::shell {

// A 23 x 15 swatch; pure white is painted as 0xFFFFFE so it still reads as a colour.
QPixmap ColorSwatch(const QColor& color);
// A black bar 32 pixels wide and penSize pixels high.
QPixmap PenSizeBar(int penSize);
// Named pictures: "arrow", "minimize", "close", "ok", "cancel", "record", "stop", "pause", "play", "grip",
// "app", "menu", "paste", "delete", "curve-bend", "curve-smooth"; anything else gets the first letters of the name.
QIcon ShellIcon(const QString& name);

}  // namespace trv::shell
