#pragma once
// The slide player: steps through the pages of a PDF (a presentation converted once) and answers
// the viewer's calls. A call is an XML string such as
//   <invoke name="setControl"><arguments><string>5</string><number>7</number></arguments></invoke>
// and a reply is <string>text</string>. Both are written and read with Qt's XML stream classes,
// so a path holding "&" or "<" travels intact.
//
//   setURL  string path-or-file-URL   load the document
//   setControl "0"                    number of pages
//   setControl "3" / "4"              previous / next page, staying on the first / last
//   setControl "5", number N          go to page N (clamped to the document)
//   setControl "8"                    the current page's size in points as "W_H"
//   setControl "10"                   the current page number
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QSizeF>
#include <QUrl>

namespace Poppler {
class Document;
}

namespace trv::docs {

using PlayerArgument = std::variant<std::string, int>;

struct PlayerCall {
  std::string name;
  std::vector<PlayerArgument> arguments;
};

// The request string for a call.
std::string BuildPlayerCall(const PlayerCall& call);
// The call a request string holds; false when it is not a well-formed call.
bool ParsePlayerCall(const std::string& request, PlayerCall* call);

// "<string>" + text (escaped) + "</string>".
std::string BuildPlayerReply(const std::string& text);
// The text content of a reply: all character data of the XML value, concatenated.
std::string PlayerReplyText(const std::string& reply);

// A document's file URL; "#", "?" and "%" in the name stay part of the path.
QUrl DocumentUrl(const std::string& path);

struct PlayerAnswer {
  bool ok = false;
  std::string reply;  // the reply string when ok
  std::string error;  // why the call failed, for the log or the teacher
};

class SlidePlayer {
 public:
  SlidePlayer();
  ~SlidePlayer();
  SlidePlayer(const SlidePlayer&) = delete;
  SlidePlayer& operator=(const SlidePlayer&) = delete;

  // Answers one request string.
  PlayerAnswer Call(const std::string& request);

  // Loads a PDF by path or file URL. A file of the old movie format is refused by its bytes.
  PlayerAnswer Load(const std::string& pathOrUrl);

  bool Loaded() const { return pageCount_ > 0; }
  int PageCount() const { return pageCount_; }
  int CurrentPage() const { return current_; }  // 1-based; 0 before a document is loaded
  std::string DocumentPath() const { return path_; }
  // The size in points of page (1-based); empty outside the document.
  QSizeF PageSizePoints(int page) const;

 private:
  PlayerAnswer Control(const PlayerCall& call);
  void GoTo(int page);

  std::unique_ptr<Poppler::Document> document_;
  std::string path_;
  int pageCount_ = 0;
  int current_ = 0;
};

}  // namespace trv::docs
