/*
 * Lets the user pick a local file or fetch a converted document from the cloud service, and hands
 * path and kind to onInsert. The cloud path runs OpenCloud, TimeReceived, ShowPage, then
 * DownloadDocument when the web view meets a document address, and DownloadFinished. One fetch_
 * member serves both the time request and the download, with fetchingTime_ telling them apart, so
 * the two cannot overlap. closing_ keeps late answers from opening or inserting anything. The
 * panel deletes itself on closing, so callbacks and paths are copied to locals before close() is
 * called.
 */
#include "GetPPTCloudExUnit.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "SecureFetch.h"
#include "SettingsUnit.h"
#include "UpdateSource.h"
#include "webResourcesUnit.h"

namespace trv::docs {

namespace {

constexpr const char* kTimePath = "/i.aspx";
constexpr const char* kPagePath = "/ppt.aspx";
// A converted document is a slide file; nothing sensible is this large.
constexpr int64_t kDocumentCap = 512ll << 20;
constexpr int kTransferIdleMs = 30000;

QByteArray Md5Hex(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex(); }

QByteArray Secret() { return QByteArray::fromStdString(ReadSetting(kCloudSecretKey)); }

// The fetch settings every request to the cloud service shares: the trusted authorities and the
// user agent of the update check, and only the service's own host.
update::TFetchOptions CloudOptions() {
  update::TFetchOptions options = update::UpdateServerFromSettings(kTimePath).options;
  options.allowedHosts = QStringList{QUrl(CloudServerBase()).host()};
  return options;
}

}  // namespace

// The signature is the MD5 of the secret followed by names and values run together without "=" or
// "&"; the secret goes into the hash and not into the request text. The sent form is
// appid=ID&type=t&sign=HEX, then Base64.
QByteArray CloudTimeRequest(const QByteArray& secret) {
  const QByteArray id(kCloudAppId);
  const QByteArray sign = Md5Hex(secret + "appid" + id + "type" + "t");
  return ("appid=" + id + "&type=t&sign=" + sign).toBase64();
}

// Same scheme with the time appended: for time 123 the hashed text ends in "typeupt123" and the
// sent one carries "type=up&t=123". With an empty time the hashed text ends in "typeupt", which is
// the case when TimeReceived got no usable answer.
QByteArray CloudPageRequest(const QByteArray& secret, const QByteArray& time) {
  const QByteArray id(kCloudAppId);
  const QByteArray sign = Md5Hex(secret + "appid" + id + "type" + "up" + "t" + time);
  return ("appid=" + id + "&type=up&t=" + time + "&sign=" + sign).toBase64();
}

QByteArray PercentEncoded(const QByteArray& value) { return value.toPercentEncoding(); }

// Accepts the time as text or as a number: " 123 " and 123 both give 123. Text that is not JSON, a
// reply that is no object and a member of another type give an empty result, with which the page
// is still requested.
QByteArray CloudTimeFromReply(const QByteArray& reply) {
  const QJsonDocument doc = QJsonDocument::fromJson(reply);
  if (!doc.isObject()) return {};
  const QJsonValue time = doc.object().value(QStringLiteral("time"));
  if (time.isString()) return time.toString().trimmed().toUtf8();
  if (time.isDouble()) return QByteArray::number(time.toInteger());
  return {};
}

// The same address gives the same name, so fetching a document again replaces the earlier file.
// The digest uses the address as written, while the kind is looked up in upper case and anywhere
// in it; the first match wins, so an address holding both ".doc" and ".ppt" gets ".doc". A name
// like a.pptx.swf ends up as HEX.ppt.swf, and without a match just HEX.swf.
QString CloudDownloadName(const QString& address) {
  const QString upper = address.toUpper();
  QString kind;
  if (upper.contains(QLatin1String(".DOC")))
    kind = QStringLiteral(".doc");
  else if (upper.contains(QLatin1String(".PPT")))
    kind = QStringLiteral(".ppt");
  else if (upper.contains(QLatin1String(".PDF")))
    kind = QStringLiteral(".doc");
  return QString::fromLatin1(Md5Hex(address.toUtf8())) + kind + QStringLiteral(".swf");
}

bool IsCloudDocumentAddress(const QString& address) { return address.toUpper().contains(QLatin1String(".SWF")); }

// A bare host, with or without a port, gains the https scheme; a bare value with a slash, or one
// with another scheme, leaves base empty, and the check below then returns empty. Trailing slashes
// go because callers append paths that begin with one.
QString CloudServerBase() {
  const QString server = QString::fromStdString(ReadSetting(keys::CloudServer)).trimmed();
  QString base;
  if (server.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
    base = server;
  else if (!server.isEmpty() && !server.contains(QLatin1String("://")) && !server.contains(QLatin1Char('/')))
    base = QStringLiteral("https://") + server;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QUrl u(base, QUrl::StrictMode);
  // A query in the base would swallow the path and "?param=" that callers append; a base with user
  // info is refused too.
  if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty() || !u.query().isEmpty()) return {};
  return base;
}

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
  PanelInfo = new QLabel(this);
  PanelInfo->setObjectName(QStringLiteral("PanelInfo"));
  PanelInfo->setAlignment(Qt::AlignCenter);
  PanelInfo->setWordWrap(true);
  PanelInfo->hide();
  layout->addWidget(PanelInfo);
  PanelProcess = new QWidget(this);
  PanelProcess->setObjectName(QStringLiteral("PanelProcess"));
  auto* process = new QHBoxLayout(PanelProcess);
  process->setContentsMargins(0, 0, 0, 0);
  ProgressBar = new QProgressBar(PanelProcess);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  process->addWidget(ProgressBar);
  PanelProcess->hide();
  layout->addWidget(PanelProcess);
  layout_ = layout;
  flash_ = new QTimer(this);
  flash_->setInterval(500);
  // While the timer runs it overwrites the colour ShowInfo set, so code that shows a closing
  // message stops it first. It also stops itself once the message is no longer visible.
  connect(flash_, &QTimer::timeout, this, [this] {
    if (!PanelInfo->isVisible()) {
      flash_->stop();
      return;
    }
    flashRed_ = !flashRed_;
    PanelInfo->setStyleSheet(flashRed_ ? QStringLiteral("color: red;") : QStringLiteral("color: navy;"));
  });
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

TGetPPTCloudExForm::~TGetPPTCloudExForm() {
  // fetch_ is a child of the panel, but children are destroyed by the QObject base after the
  // members, network_ among them. Deleting it here lets it go before the manager it was built on.
  delete fetch_;  // ends a running download and removes its partial file
  fetch_ = nullptr;
}

void TGetPPTCloudExForm::closeEvent(QCloseEvent* e) {
  // The close button stops a running request or download; nothing follows from it.
  closing_ = true;
  // closing_ is already set, so a Finished signal caused by the abort opens no page and inserts no
  // document.
  if (fetch_ && fetch_->Running()) fetch_->Abort();
  QFrame::closeEvent(e);
}

bool TGetPPTCloudExForm::Downloading() const { return fetch_ && fetch_->Running() && !fetchingTime_; }

void TGetPPTCloudExForm::ShowInfo(const QString& text, const QColor& colour) {
  PanelInfo->setText(text);
  PanelInfo->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
  PanelInfo->show();
}

void TGetPPTCloudExForm::OpenCloud() {
  if (fetch_ && fetch_->Running()) return;
  const QString base = CloudServerBase();
  if (base.isEmpty()) {
    ShowInfo(QStringLiteral("没有设置云服务地址（CloudServer），无法连接云服务。"), Qt::red);
    return;
  }
  ShowInfo(QStringLiteral("正在连接云服务，请稍后...."), QColor(Qt::darkBlue));
  flashRed_ = false;
  flash_->start();
  ButtonLocalPpt->hide();
  ButtonLocalDoc->hide();
  ButtonCloudDoc->hide();
  if (QWidget* p = parentWidget()) {
    // The panel grows upwards with its bottom edge kept in place: at y 500 and height 180, a new
    // height of 640 gives 500 + 180 - 640 = 40. A negative result is held at 0, and the size stays
    // at least 4 pixels below the parent's.
    const QSize size(std::min(900, p->width() - 4), std::min(640, p->height() - 4));
    setGeometry(QRect(QPoint(2, std::max(0, y() + height() - size.height())), size));
  }
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  delete fetch_;
  fetch_ = new update::TSecureFetch(*network_, this);
  connect(fetch_, &update::TSecureFetch::Finished, this, [this](bool) {
    if (fetchingTime_) TimeReceived();
  });
  update::TFetchOptions options = CloudOptions();
  options.maxBytes = 64 << 10;
  options.timeoutMs = 15000;
  fetchingTime_ = true;
  const QByteArray form = "param=" + PercentEncoded(CloudTimeRequest(Secret()));
  // If the request cannot be started, TimeReceived is called directly, and the page is requested
  // with an empty time.
  if (!fetch_->StartPost(base + QLatin1String(kTimePath), form, options)) TimeReceived();
}

void TGetPPTCloudExForm::TimeReceived() {
  // Cleared before anything else, since Downloading() would otherwise miss the download that uses
  // fetch_ next.
  fetchingTime_ = false;
  if (closing_) return;
  const update::TFetchResult& r = fetch_->Result();
  // Without a time the page request carries an empty one; the service's page says what it makes of it.
  ShowPage(r.ok ? CloudTimeFromReply(r.body) : QByteArray());
}

void TGetPPTCloudExForm::ShowPage(const QByteArray& time) {
  const QString base = CloudServerBase();
  if (base.isEmpty()) return;
  pageAddress_ = QUrl(base + QLatin1String(kPagePath) + QStringLiteral("?param=") +
                          QString::fromLatin1(PercentEncoded(CloudPageRequest(Secret(), time))),
                      QUrl::StrictMode);
  if (!WebViewsAvailable()) {
    flash_->stop();
    if (OpenInDesktopBrowser(pageAddress_))
      ShowInfo(QStringLiteral("云端文档已在浏览器中打开；本程序的网页组件不可用，无法从浏览器直接导入文档。"),
               Qt::darkBlue);
    else
      ShowInfo(QStringLiteral("本程序的网页组件不可用，也无法打开浏览器，云端文档无法显示。请检查系统的默认浏览器设置。"),
               Qt::red);
    return;
  }
  if (!WebBox) {
    auto* box = new TWebBox(this);
    box->setObjectName(QStringLiteral("WebBox"));
    box->TakeOver = [this](const QUrl& address) {
      if (!IsCloudDocumentAddress(address.toString(QUrl::FullyEncoded))) return false;
      DownloadDocument(address);
      return true;
    };
    connect(box, &TWebBox::Loaded, this, &TGetPPTCloudExForm::PageFinished);
    connect(box, &TWebBox::CertificateRefused, this, [this](const QUrl& address) {
      flash_->stop();
      ShowInfo(QStringLiteral("无法安全连接云服务（证书不可信）：") + address.host(), Qt::red);
    });
    layout_->addWidget(box, 1);
    WebBox = box;
  }
  static_cast<TWebBox*>(WebBox)->Load(pageAddress_);
}

void TGetPPTCloudExForm::PageFinished(bool ok) {
  // A page that ends loading during a download must not cover the progress display, so both
  // branches check for one. The failure text appears just while a message is showing; once a
  // loaded page has hidden the message, a later failed load leaves the panel as it is.
  if (ok && !Downloading()) {
    ButtonCloudDoc->hide();
    flash_->stop();
    PanelInfo->hide();
    WebBox->show();
  } else if (!ok && PanelInfo->isVisible() && !Downloading()) {
    flash_->stop();
    ShowInfo(QStringLiteral("云服务的页面无法打开。"), Qt::red);
  }
  emit PageLoaded(ok);
}

bool TGetPPTCloudExForm::DownloadDocument(const QUrl& address) {
  if ((fetch_ && fetch_->Running()) || !tempFolder) return false;
  if (WebBox) WebBox->hide();
  ShowInfo(QStringLiteral("正在接收数据，请稍后..."), Qt::blue);
  ButtonLocalPpt->hide();
  ProgressBar->setValue(0);
  PanelProcess->show();
  downloadFile_ = tempFolder() + CloudDownloadName(address.toString(QUrl::FullyEncoded));
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
  delete fetch_;
  fetch_ = new update::TSecureFetch(*network_, this);
  connect(fetch_, &update::TSecureFetch::Progress, this, [this](qint64 got, qint64 total) {
    // Without a known total the bar stays at 0. With 3 MB of 12 received it shows 25; the cap at
    // 100 covers a total that was announced too small.
    if (total > 0) ProgressBar->setValue(static_cast<int>(std::min<qint64>(100, got * 100 / total)));
  });
  connect(fetch_, &update::TSecureFetch::Finished, this, &TGetPPTCloudExForm::DownloadFinished);
  update::TFetchOptions options = CloudOptions();
  options.maxBytes = kDocumentCap;
  options.timeoutMs = kTransferIdleMs;
  // Streamed beside the final name: a document of the same name already shown stays whole.
  if (!fetch_->StartGet(address.toString(QUrl::FullyEncoded), options, downloadFile_ + QStringLiteral(".part"))) {
    // Run by hand so that a fetch that never started also hides the progress bar and shows its
    // error.
    DownloadFinished(false);
    return false;
  }
  return true;
}

void TGetPPTCloudExForm::DownloadFinished(bool ok) {
  const QString part = downloadFile_ + QStringLiteral(".part");
  QString why = fetch_ ? fetch_->Result().error : QString();
  if (ok) {
    QFile in(part);
    // Eight bytes cover the longest signature tested, the five of "%PDF-". A file that cannot be
    // opened yields no bytes and is refused like any other content.
    const QByteArray head = in.open(QIODevice::ReadOnly) ? in.read(8) : QByteArray();
    in.close();
    // A slide document is a PDF; a file of the old movie format goes on so that the teacher is
    // told why it cannot be shown.
    const bool document = head.startsWith("%PDF-") || head.startsWith("FWS") || head.startsWith("CWS") ||
                          head.startsWith("ZWS");
    if (!document) {
      ok = false;
      why = QStringLiteral("不是可以显示的文档");
    } else {
      // QFile::rename does not overwrite, so an earlier copy has to go first.
      QFile::remove(downloadFile_);
      ok = QFile::rename(part, downloadFile_);
      if (!ok) why = QStringLiteral("无法写入临时文件");
    }
  }
  // After a successful rename there is nothing left under this name; in the other cases this
  // removes the partial or refused file.
  QFile::remove(part);
  PanelProcess->hide();
  if (closing_) {
    // The panel was closed meanwhile, so nobody will receive the finished document and it is not
    // left behind.
    if (ok) QFile::remove(downloadFile_);
    return;
  }
  if (!ok) {
    downloadFile_.clear();
    ShowInfo(QStringLiteral("文档下载失败（%1），请重试。").arg(why), Qt::red);
    if (WebBox) WebBox->show();
    return;
  }
  const QString file = downloadFile_;
  auto insert = onInsert;
  close();
  if (insert) insert(file, QStringLiteral("SWF"));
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
  // The dialog runs its own event loop, in which the panel can be closed and deleted; the guarded
  // pointer is tested before any member is touched.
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
