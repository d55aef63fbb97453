#pragma once
// The caption of every window and message box of the program.
#include <QString>

namespace trv {

// "Mirevo" + "V" + the four version numbers; just "MirevoV" when the build carries no version.
QString ApplicationTitle();
QString ApplicationTitleFor(const QString& versionText);

}  // namespace trv
