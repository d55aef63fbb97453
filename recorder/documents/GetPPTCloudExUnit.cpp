#include "GetPPTCloudExUnit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace trv::docs {

TGetPPTCloudExForm::TGetPPTCloudExForm(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("GetPPTCloudExForm"));
  setAccessibleName(QStringLiteral("文档导入"));
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 8);
  auto* title = new QHBoxLayout;
  title->addWidget(new QLabel(QStringLiteral("文档导入"), this));
  title->addStretch(1);
  ButtonClose = new QToolButton(this);
  ButtonClose->setText(QStringLiteral("×"));
  ButtonClose->setAccessibleName(QStringLiteral("关闭"));
  ButtonClose->setAutoRaise(true);
  title->addWidget(ButtonClose);
  layout->addLayout(title);
  auto add = [&](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(b->text());
    layout->addWidget(b);
    return b;
  };
  ButtonLocalPpt = add("ButtonLocalPpt", " 从本机导入PowerPoint");
  ButtonLocalDoc = add("ButtonLocalDoc", " 从本机导入文档      ");
  ButtonCloudDoc = add("ButtonCloudDoc", " 从云端导入...        ");
  connect(ButtonClose, &QToolButton::clicked, this, &QWidget::close);
  // The file dialogs open from the event loop, so whoever pressed the button gets its answer
  // before the dialog waits for the user.
  connect(ButtonLocalPpt, &QPushButton::clicked, this, [this] {
    QTimer::singleShot(0, this, [this] { ChooseFile(true); });
  });
  connect(ButtonLocalDoc, &QPushButton::clicked, this, [this] {
    QTimer::singleShot(0, this, [this] { ChooseFile(false); });
  });
  connect(ButtonCloudDoc, &QPushButton::clicked, this, [this] {
    if (onCloud) onCloud();
  });
  setAttribute(Qt::WA_DeleteOnClose);
}

QString TGetPPTCloudExForm::PowerPointFilter() {
  return QStringLiteral("*.ppt;*.pptx*.pps*.ppsx (*.ppt *.pptx *.pps *.ppsx)");
}

QString TGetPPTCloudExForm::DocumentFilter() {
  return QStringLiteral(
      "所有office文件(*.doc;*.docx;*.pps;*.ppsx;*.ppt;*.pptx;*.pdf;*.xls;*.xlsx;*.wps) "
      "(*.doc *.docx *.pps *.ppsx *.ppt *.pptx *.pdf *.xls *.xlsx *.wps *.DOC *.DOCX *.PPT *.PPTX *.PDF *.XLS "
      "*.XLSX);;"
      "所有图片文件（*.bmp;*.png;*.gif;*.jpg;*.jpeg) (*.bmp *.png *.gif *.jpg *.jpeg);;"
      "(所有可打印文件) (*)");
}

void TGetPPTCloudExForm::ChooseFile(bool presentation) {
  QPointer<TGetPPTCloudExForm> self(this);
  const QString file = QFileDialog::getOpenFileName(window(), QStringLiteral("文档导入"), QString(),
                                                    presentation ? PowerPointFilter() : DocumentFilter());
  if (!self || file.isEmpty() || !QFileInfo(file).isFile()) return;
  const QString kind = presentation ? QStringLiteral("PPT")
                       : QFileInfo(file).suffix().toUpper() == QLatin1String("SWF") ? QStringLiteral("SWF")
                                                                                     : QStringLiteral("DOC");
  auto insert = onInsert;
  close();
  if (insert) insert(file, kind);
}

}  // namespace trv::docs
