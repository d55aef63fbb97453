#pragma once
// XCB replies are malloc'd by the library and freed by the caller.
#include <cstdlib>
#include <memory>

namespace trv::platform {

struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

}  // namespace trv::platform
