#pragma once
// What a tablet button does. The hot-key dialog stores a command name per button (cbHotkeyUp,
// cbHotkeyDown); this table turns the name into one of the window's commands.
#include <optional>
#include <string_view>
#include <vector>

#include "CommandId.h"

namespace trv::shell {

struct HotKeyCommand {
  // False only for an empty name: such a press ends at once, without the pause.
  bool waits = false;
  // The command to run; none when the name does nothing.
  std::optional<TCommandId> command;
  // The document steps act only while the document bar is shown.
  bool needsDocumentBar = false;
};

// The pause between a tablet button press and its command, so the pen can leave the tablet.
inline constexpr int kHotKeyDelayMs = 500;

HotKeyCommand HotKeyCommandFor(std::string_view name);
// Every name that has a command.
std::vector<std::string_view> HotKeyNamesWithCommands();

}  // namespace trv::shell
