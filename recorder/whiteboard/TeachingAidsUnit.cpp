/*
 * Offers the six teaching aids as whiteboard commands whose action ends in TWhiteboard::AddShape
 * with the aid's kind and style 0, the same entry point the ordinary shapes use.
 */
#include "TeachingAidsUnit.h"

#include "TeachingAidsKinds.h"

namespace trv::wb {

void AddTeachingAid(TWhiteboard& board, uint8_t kind) {
  // KindCompass is the highest kind let through; a larger number is dropped without a message.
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
    TCommandId id;
  };
  static constexpr Aid kAids[] = {{"直尺", KindRuler, TCommandId::Ruler},
                                  {"锐角三角尺", KindAcuteSetSquare, TCommandId::SetSquare30},
                                  {"等腰三角尺", KindIsoscelesSetSquare, TCommandId::SetSquare45},
                                  {"量角器", KindProtractor, TCommandId::Protractor},
                                  {"角度器", KindAngleGauge, TCommandId::AngleGauge},
                                  {"圆规", KindCompass, TCommandId::Compass}};
  // The kind is copied into the lambda, so a stored command does not depend on the loop variable.
  for (const Aid& a : kAids)
    c.push_back({a.name, [kind = a.kind](TWhiteboard& wb) { AddTeachingAid(wb, kind); }, hasSection, a.id});
  return c;
}

}  // namespace trv::wb
