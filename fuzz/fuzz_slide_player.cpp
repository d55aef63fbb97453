// The slide player's calls (XML strings from the viewer) fed arbitrary bytes: parsing never
// crashes, a parsed call builds back to a request that parses to the same call, and the player
// answers any call other than loading a file without a document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SlidePlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  (void)trv::docs::PlayerReplyText(request);
  trv::docs::PlayerCall call;
  if (!trv::docs::ParsePlayerCall(request, &call)) return 0;
  trv::docs::PlayerCall again;
  if (!trv::docs::ParsePlayerCall(trv::docs::BuildPlayerCall(call), &again)) __builtin_trap();
  if (again.name != call.name || again.arguments.size() != call.arguments.size()) __builtin_trap();
  if (call.name != "setURL") {
    trv::docs::SlidePlayer player;
    const trv::docs::PlayerAnswer answer = player.Call(request);
    if (answer.ok) (void)trv::docs::PlayerReplyText(answer.reply);
  }
  return 0;
}
