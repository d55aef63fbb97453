#include "HotKeyTable.h"

namespace trv::shell {
namespace {

struct Row {
  std::string_view name;
  std::string_view action;
  bool needsDocumentBar;
};

constexpr Row kRows[] = {
    {"圆珠笔", "actsbLine", false},
    {"撤销", "actUndo", false},
    {"恢复", "actRedo", false},
    {"橡皮", "actEraser", false},
    {"区域橡皮", "actAreaEraser", false},
    {"屏幕清屏", "actClearScreen", false},
    {"ppt上一步", "actPPTPrevious", true},
    {"ppt下一步", "actPPTNext", true},
};

}  // namespace

HotKeyCommand HotKeyCommandFor(std::string_view name) {
  if (name.empty()) return {};
  for (const Row& r : kRows)
    if (r.name == name) return {true, r.action, r.needsDocumentBar};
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
