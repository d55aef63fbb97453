#include "u_LiveHooks.h"

// Live publishing is not attached yet: every hook does nothing and the recording goes to its
// file only.
namespace trv {

struct TLiveState::Impl {};

TLiveState::TLiveState() : impl_(std::make_unique<Impl>()) {}
TLiveState::~TLiveState() = default;
bool TLiveState::LiveStart(const std::string&, const TLiveMediaInfo&) { return false; }
void TLiveState::LiveVideo(const uint8_t*, size_t, bool, uint32_t) {}
void TLiveState::LiveAudio(const uint8_t*, size_t, uint32_t) {}
void TLiveState::LiveDisconnect() {}
bool TLiveState::LiveConnected() const { return false; }

}  // namespace trv
