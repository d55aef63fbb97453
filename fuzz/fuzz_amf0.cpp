// AMF0 reader fed arbitrary bytes: it must stay inside the message whatever it is told.
#include <cstddef>
#include <cstdint>

#include "u_Deserializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  trv::TByteBuffer b(static_cast<int32_t>(size));
  b.PutBytes(data, size);
  if (b.Position() == 0) return 0;
  b.Flip();
  trv::THash hash;
  trv::TDeserializer reader;
  reader.SetTarget(&hash);
  hash.SetPendingKey("InvokeName");
  while (b.Remaining() > 0 && !reader.Failed()) {
    reader.ReadValue(b);
    hash.SetPendingKey("Param");
  }
  for (size_t i = 0; i < hash.Count(); ++i) (void)hash.Get(hash.Entries()[i].first);
  return 0;
}
