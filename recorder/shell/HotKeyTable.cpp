#include "HotKeyTable.h"

namespace trv::shell {
namespace {

struct Row {
  std::string_view name;
  TCommandId command;
  bool needsDocumentBar;
};

constexpr Row kRows[] = {
    {"圆珠笔", TCommandId::Pen, false},
    {"撤销", TCommandId::Undo, false},
    {"恢复", TCommandId::Redo, false},
    {"橡皮", TCommandId::Eraser, false},
    {"区域橡皮", TCommandId::AreaEraser, false},
    {"屏幕清屏", TCommandId::ClearScreen, false},
    {"ppt上一步", TCommandId::PPTPrevious, true},
    {"ppt下一步", TCommandId::PPTNext, true},
};

}  // namespace

HotKeyCommand HotKeyCommandFor(std::string_view name) {
  if (name.empty()) return {};
  for (const Row& r : kRows)
    if (r.name == name) return {true, r.command, r.needsDocumentBar};
  // Unknown names, "钢笔" among them, still wait: the dialog offers them and users expect the
  // same feel from every button.
  return {true, {}, false};
}

std::vector<std::string_view> HotKeyNamesWithCommands() {
  std::vector<std::string_view> names;
  for (const Row& r : kRows) names.push_back(r.name);
  return names;
}

}  // namespace trv::shell
