#include "TeachingAidsUnit.h"

#include "TeachingAidsKinds.h"

namespace trv::wb {

void AddTeachingAid(TWhiteboard& board, uint8_t kind) {
  if (kind > KindCompass) return;
  board.AddShape(kind, 0);
}

std::vector<TWhiteboardCommand> TeachingAidCommands() {
  InstallTeachingAids();
  auto hasSection = [](const TWhiteboard& wb) { return wb.CurrentSection() != nullptr; };
  std::vector<TWhiteboardCommand> c;
  struct Aid {
    const char* name;
    uint8_t kind;
  };
  static constexpr Aid kAids[] = {{"直尺", KindRuler},   {"锐角三角尺", KindAcuteSetSquare}, {"等腰三角尺", KindIsoscelesSetSquare},
                                  {"量角器", KindProtractor}, {"角度器", KindAngleGauge},      {"圆规", KindCompass}};
  for (const Aid& a : kAids) c.push_back({a.name, [kind = a.kind](TWhiteboard& wb) { AddTeachingAid(wb, kind); }, hasSection});
  return c;
}

}  // namespace trv::wb
