#pragma once
// AMF0 writers. TSerializer writes single values into any buffer; TInvokeBuffer is a buffer that
// carries one command or data message being built.
#include <string_view>

#include "u_ByteBuffer.h"

namespace trv {

namespace amf0 {
inline constexpr uint8_t kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03,
                         kNull = 0x05, kUndefined = 0x06, kReference = 0x07, kEcmaArray = 0x08,
                         kObjectEnd = 0x09, kStrictArray = 0x0A, kDate = 0x0B, kLongString = 0x0C,
                         kXmlDocument = 0x0F, kTypedObject = 0x10;
}

class TSerializer {
 public:
  static void WriteBoolean(TByteBuffer& b, bool v);
  static void WriteNumber(TByteBuffer& b, double v);
  // Texts longer than 65535 bytes become long strings, which every reader accepts.
  static void WriteString(TByteBuffer& b, std::string_view s);
  static void WriteObjectStart(TByteBuffer& b);
  static void WriteNull(TByteBuffer& b);
  static void WriteEcmaArrayStart(TByteBuffer& b);
  static void WriteObjectEnd(TByteBuffer& b);
  // A property name (16-bit length and bytes); names over 65535 bytes are cut.
  static void WritePropertyName(TByteBuffer& b, std::string_view name);
  static void WriteProperty(TByteBuffer& b, std::string_view name, bool v);
  static void WriteProperty(TByteBuffer& b, std::string_view name, double v);
  static void WriteProperty(TByteBuffer& b, std::string_view name, std::string_view v);
};

// One AMF0 command or data message under construction.
class TInvokeBuffer : public TByteBuffer {
 public:
  explicit TInvokeBuffer(int32_t size = 512) : TByteBuffer(size) {}
  void String(std::string_view s) { TSerializer::WriteString(*this, s); }
  void Number(double v) { TSerializer::WriteNumber(*this, v); }
  void Boolean(bool v) { TSerializer::WriteBoolean(*this, v); }
  void Null() { TSerializer::WriteNull(*this); }
  void ObjectStart() { TSerializer::WriteObjectStart(*this); }
  void EcmaArrayStart() { TSerializer::WriteEcmaArrayStart(*this); }
  void ObjectEnd() { TSerializer::WriteObjectEnd(*this); }
  // A property without a name is not written; an empty text value is written as an empty string.
  bool Property(std::string_view name, std::string_view v);
  bool Property(std::string_view name, const char* v) { return Property(name, std::string_view(v ? v : "")); }
  bool Property(std::string_view name, double v);
  bool Property(std::string_view name, bool v);
};

}  // namespace trv
