#pragma once
// The chooser panel "文档导入" that the import command shows: a presentation, a document from
// this computer, or one from the cloud library.
#include <QFrame>

#include <functional>

class QToolButton;
class QPushButton;

namespace trv::docs {

class TGetPPTCloudExForm : public QFrame {
  Q_OBJECT
 public:
  explicit TGetPPTCloudExForm(QWidget* parent);

  // Chosen file and kind ("PPT", "SWF", "DOC").
  std::function<void(const QString& file, const QString& kind)> onInsert;
  std::function<void()> onCloud;

  QPushButton* ButtonLocalPpt = nullptr;
  QPushButton* ButtonLocalDoc = nullptr;
  QPushButton* ButtonCloudDoc = nullptr;
  QToolButton* ButtonClose = nullptr;

  static QString PowerPointFilter();
  static QString DocumentFilter();

 private:
  void ChooseFile(bool presentation);
};

}  // namespace trv::docs
