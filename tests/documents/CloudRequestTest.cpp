// The cloud service's request texts, download names and the resource pages' picture links.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include "GetPPTCloudExUnit.h"
#include "webResourcesUnit.h"

namespace trv::docs {
namespace {

// Gives the digest as 32 lower-case hex digits, the form that the signatures and download names
// below are compared with.
QByteArray Md5(const QByteArray& s) { return QCryptographicHash::hash(s, QCryptographicHash::Md5).toHex(); }

TEST(CloudRequest, TextsAreBase64OfTheSignedQueries) {
  // The signed text is the key followed by each name and value run together without "=" or "&":
  // "12345678", then "appidtrvapp1001", then "typet". The sign field itself is not part of it.
  EXPECT_EQ(QByteArray::fromBase64(CloudTimeRequest("12345678")),
            "appid=trvapp1001&type=t&sign=" + Md5("12345678appidtrvapp1001typet"));
  // The server's time takes its place after the type both in the query and in the signed text, so
  // a changed order would change the digest.
  EXPECT_EQ(QByteArray::fromBase64(CloudPageRequest("12345678", "1765800000")),
            "appid=trvapp1001&type=up&t=1765800000&sign=" + Md5("12345678appidtrvapp1001typeupt1765800000"));
}

TEST(CloudRequest, EveryReservedCharacterIsPercentEncoded) {
  // "+", "/" and "=" occur in Base64 text, and in a query a bare "+" can be read as a space and
  // "=" as a separator.
  EXPECT_EQ(PercentEncoded("ab+/c=="), "ab%2B%2Fc%3D%3D");
  EXPECT_EQ(PercentEncoded("A-z_0.9~"), "A-z_0.9~");
}

TEST(CloudRequest, TheTimeIsTakenTrimmedFromTheReply) {
  // The time may come as a string or as a number; a reply without it, or one that is not JSON,
  // gives an empty text.
  EXPECT_EQ(CloudTimeFromReply(R"({"time": " 1765800000 "})"), "1765800000");
  EXPECT_EQ(CloudTimeFromReply(R"({"time": 1765800000})"), "1765800000");
  EXPECT_EQ(CloudTimeFromReply(R"({"other": 1})"), "");
  EXPECT_EQ(CloudTimeFromReply("<html>busy</html>"), "");
}

struct NameCase {
  const char* address;
  const char* ending;
};
// Makes googletest name a failing case by its address instead of dumping the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.address; }
class CloudDownloadNameTest : public testing::TestWithParam<NameCase> {};
TEST_P(CloudDownloadNameTest, IsTheAddressDigestAndItsKind) {
  const QString a = QString::fromLatin1(GetParam().address);
  EXPECT_EQ(CloudDownloadName(a), QString::fromLatin1(Md5(a.toUtf8())) + QLatin1String(GetParam().ending));
}
// A pdf counts as a document, and in the third case the inner ".DOCX" wins over the ".ppt" behind
// it, whatever its letter case. An address with no known kind keeps plain ".swf".
INSTANTIATE_TEST_SUITE_P(Addresses, CloudDownloadNameTest,
                         testing::Values(NameCase{"https://c/x/12.ppt.swf", ".ppt.swf"},
                                         NameCase{"https://c/x/12.pdf.swf", ".doc.swf"},
                                         NameCase{"https://c/x/12.DOCX.ppt.swf", ".doc.swf"},
                                         NameCase{"https://c/x/12.swf", ".swf"}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PictureLink, IsMarkedByItsEndAndNamesItsExtension) {
  EXPECT_TRUE(IsPictureLink(QStringLiteral("https://r/pic/1.png?img=1")));
  EXPECT_TRUE(IsPictureLink(QStringLiteral("https://r/pic/1.png?IMG=1")));
  EXPECT_FALSE(IsPictureLink(QStringLiteral("https://r/pic/1.png?img=2")));
  // Shorter than the whole mark, so the check must cope with a text that has no room for it.
  EXPECT_FALSE(IsPictureLink(QStringLiteral("=1")));
  EXPECT_EQ(PictureLinkExtension(QStringLiteral("https://r/pic/1.png?img=1")), QStringLiteral(".PNG"));
  EXPECT_EQ(PictureLinkExtension(QStringLiteral("https://r/a.jpg?img=1")), QStringLiteral(".JPG"));
}

TEST(PictureLink, FormatsAreToldByTheirBytes) {
  EXPECT_EQ(PictureFormatOf(QByteArray("\x89PNG\r\n\x1a\n....", 12)), QStringLiteral("png"));
  EXPECT_EQ(PictureFormatOf(QByteArray("\xff\xd8\xff\xe0", 4)), QStringLiteral("jpg"));
  EXPECT_EQ(PictureFormatOf("GIF89a......"), QStringLiteral("gif"));
  // The length is given because the first byte is zero, and a plain C string would end there.
  EXPECT_EQ(PictureFormatOf(QByteArray("\0\0\1\0\1\0", 6)), QStringLiteral("ico"));
  EXPECT_EQ(PictureFormatOf("<html><body>"), QString());
  EXPECT_EQ(PictureFormatOf("MZ\x90\0"), QString());
}

}  // namespace
}  // namespace trv::docs
