/*
 * Answers XML requests about one loaded PDF. Call parses the request and passes it to Load or
 * Control, and the result comes back as a PlayerAnswer holding either an XML reply or an error
 * text. The document, its path, the page count and the current page change together in Load, and
 * only after every check has passed, so a failed load leaves the previous document in use. Control
 * needs a loaded document and moves through it with GoTo, which keeps the current page in range.
 */
#include "SlidePlayer.h"

#include <poppler-qt6.h>

#include <QFileInfo>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

#include "DocumentConverter.h"
#include "DocumentPages.h"

namespace trv::docs {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Commands with nothing to report answer with an empty text, so success is told by ok and not by
// the text.
PlayerAnswer Reply(const std::string& text) { return {true, BuildPlayerReply(text), {}}; }
PlayerAnswer Fail(std::string why) { return {false, {}, std::move(why)}; }

int RoundedPoints(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

std::string BuildPlayerCall(const PlayerCall& call) {
  QString out;
  QXmlStreamWriter w(&out);
  w.writeStartElement("invoke");
  w.writeAttribute("name", Q(call.name));
  w.writeStartElement("arguments");
  for (const PlayerArgument& a : call.arguments) {
    // The variant has just these two alternatives, so std::get<int> in the else branch cannot
    // throw.
    if (const auto* s = std::get_if<std::string>(&a))
      w.writeTextElement("string", Q(*s));
    else
      w.writeTextElement("number", QString::number(std::get<int>(a)));
  }
  w.writeEndElement();
  w.writeEndElement();
  return out.toStdString();
}

// *call is written only on success; a request that fails halfway leaves the caller's value as it
// was. Elements other than string and number inside the arguments are read past and add nothing.
bool ParsePlayerCall(const std::string& request, PlayerCall* call) {
  QXmlStreamReader r(Q(request));
  PlayerCall c;
  if (!r.readNextStartElement() || r.name() != u"invoke") return false;
  c.name = r.attributes().value("name").toString().toStdString();
  if (c.name.empty()) return false;
  while (r.readNextStartElement()) {
    if (r.name() != u"arguments") {
      r.skipCurrentElement();
      continue;
    }
    while (r.readNextStartElement()) {
      const bool isNumber = r.name() == u"number";
      const bool isString = r.name() == u"string";
      const QString text = r.readElementText();
      if (isString) {
        c.arguments.emplace_back(text.toStdString());
      } else if (isNumber) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        // The limit keeps the cast within int. Fractions are cut off: "7.9" becomes 7.
        if (!ok || !std::isfinite(v) || std::abs(v) > 1e9) return false;
        c.arguments.emplace_back(static_cast<int>(v));
      }
    }
  }
  // Reading on to the end finds whatever is malformed after the arguments.
  while (!r.atEnd()) r.readNext();
  if (r.hasError()) return false;
  *call = std::move(c);
  return true;
}

std::string BuildPlayerReply(const std::string& text) {
  QString out;
  QXmlStreamWriter w(&out);
  w.writeTextElement("string", Q(text));
  return out.toStdString();
}

// The reader resolves entities, so "&amp;" comes back as "&". Malformed XML raises no error here:
// the text read up to that point is returned.
std::string PlayerReplyText(const std::string& reply) {
  QXmlStreamReader r(Q(reply));
  QString text;
  while (!r.atEnd()) {
    r.readNext();
    if (r.isCharacters()) text += r.text();
  }
  return text.toStdString();
}

QUrl DocumentUrl(const std::string& path) { return QUrl::fromLocalFile(Q(path)); }

// Defined here, where Poppler::Document is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
SlidePlayer::SlidePlayer() = default;
SlidePlayer::~SlidePlayer() = default;

PlayerAnswer SlidePlayer::Call(const std::string& request) {
  PlayerCall call;
  if (!ParsePlayerCall(request, &call)) return Fail("malformed call");
  if (call.name == "setURL") {
    const auto* path = call.arguments.empty() ? nullptr : std::get_if<std::string>(&call.arguments[0]);
    if (!path) return Fail("setURL needs the document as a string");
    return Load(*path);
  }
  if (call.name == "setControl") return Control(call);
  return Fail("unknown function " + call.name);
}

PlayerAnswer SlidePlayer::Load(const std::string& pathOrUrl) {
  // A file URL is taken apart by QUrl, so "%23" means "#" and a "#" in a plain path stays a name.
  const QUrl url(Q(pathOrUrl));
  // Only a file URL is converted; anything else is used unchanged as a path.
  const std::string path = url.isLocalFile() ? url.toLocalFile().toStdString() : pathOrUrl;
  if (!QFileInfo(Q(path)).isFile()) return Fail("no such file: " + path);
  // Tested before the PDF check, which would refuse the same file with a less helpful message.
  if (IsMovieFile(path)) return Fail(MovieFileMessage(path));
  if (DetectDocumentKind(path) != DocumentKind::Pdf) return Fail("not a PDF: " + path);
  int code = 0;
  std::unique_ptr<Poppler::Document> doc = OpenPdf(path, &code);
  if (!doc) return Fail(FailureMessage(code, path));
  // Refusing an empty document keeps Loaded() and a current page of at least 1 true together.
  if (doc->numPages() <= 0) return Fail(FailureMessage(kPageFailed, path));
  document_ = std::move(doc);
  path_ = path;
  pageCount_ = document_->numPages();
  current_ = 1;
  return Reply("");
}

QSizeF SlidePlayer::PageSizePoints(int page) const {
  if (!document_ || page < 1 || page > pageCount_) return {};
  // Poppler counts pages from 0, the player from 1.
  std::unique_ptr<Poppler::Page> p = document_->page(page - 1);
  return p ? p->pageSizeF() : QSizeF();
}

void SlidePlayer::GoTo(int page) {
  // Without a document the upper bound would be 0, below the lower one, which std::clamp does not
  // allow.
  if (pageCount_ > 0) current_ = std::clamp(page, 1, pageCount_);
}

PlayerAnswer SlidePlayer::Control(const PlayerCall& call) {
  const auto* what = call.arguments.empty() ? nullptr : std::get_if<std::string>(&call.arguments[0]);
  if (!what) return Fail("setControl needs its command as a string");
  if (!Loaded()) return Fail("no document loaded");
  const std::string& c = *what;
  if (c == "0") return Reply(std::to_string(pageCount_));
  if (c == "10") return Reply(std::to_string(current_));
  if (c == "3" || c == "4") {
    // GoTo clamps, so stepping back from page 1 asks for 0 and stays on 1.
    GoTo(current_ + (c == "4" ? 1 : -1));
    return Reply("");
  }
  if (c == "5") {
    const int* page = call.arguments.size() > 1 ? std::get_if<int>(&call.arguments[1]) : nullptr;
    if (!page) return Fail("setControl 5 needs the page as a number");
    GoTo(*page);
    return Reply("");
  }
  if (c == "8") {
    const QSizeF pt = PageSizePoints(current_);
    if (pt.isEmpty()) return Fail("page has no size");
    // ParseFrameReply reads this form back: a page of 595.28 x 841.89 points is sent as "595_842".
    return Reply(std::to_string(RoundedPoints(pt.width())) + "_" + std::to_string(RoundedPoints(pt.height())));
  }
  return Fail("unknown command " + c);
}

}  // namespace trv::docs
