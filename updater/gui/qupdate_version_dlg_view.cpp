// QUpdateVersionDlgView: page loading, the signals to the page and the slots the page calls.
#include "updater/gui/qupdate_version_dlg_view.h"

#include <QCursor>
#include <QMutex>
#include <QMutexLocker>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QUrl>

#include <iterator>

#include "updater/gui/page_network.h"
#include "updater/gui/qupdate_version_dlg.h"
#include "updater/gui/wheel_area.h"

namespace {

// The rebranded editions, which get their own page.
const char* const kEditionProducts[] = {"Pellix",         "PellixPro",      "PellixPlus",
                                        "PellixUltimate", "PellixPlatinum", "PellixStudio"};

// The provider's id is used both to register the provider with the engine and to build the address
// the page loads, so both places always agree.
constexpr const char* kAdPictureProvider = "adpicture";

}  // namespace

// Hands the page the recommendation picture the dialog decoded, at the size the page asks for.
class AdPictureProvider : public QQuickImageProvider {
 public:
  // Image mode makes the engine call requestImage, which hands back a QImage.
  AdPictureProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  void setPicture(const QImage& picture) {
    QMutexLocker hold(&lock);
    current = picture;
  }
  // The id part of the address is ignored, and every request gets the current picture. A picture
  // is only scaled down, never up, and only when one side is larger than requested: 800x400 asked
  // for at 400x400 becomes 400x200. A null picture, or an invalid or empty requested size, is
  // returned unscaled.
  QImage requestImage(const QString&, QSize* size, const QSize& requestedSize) override {
    QImage picture;
    {
      QMutexLocker hold(&lock);
      // The lock is held only for the copy, so scaling runs without blocking setPicture.
      picture = current;
    }
    if (!picture.isNull() && requestedSize.isValid() && !requestedSize.isEmpty() &&
        (picture.width() > requestedSize.width() || picture.height() > requestedSize.height())) {
      picture = picture.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // The engine may pass no size pointer. A null picture reports an empty size.
    if (size != nullptr) *size = picture.size();
    return picture;
  }

 private:
  QMutex lock;  // the engine may ask from its loading thread
  QImage current;
};

// Everything the page binds to must be in place before setSource. The network factory, image
// provider, WheelArea type and both context properties are all set before the page loads and reads
// them.
QUpdateVersionDlgView::QUpdateVersionDlgView(QUpdateVersionDlg* owner)
    : QQuickView(), dialog(owner), networkAccess(std::make_unique<RefusingNetworkAccessFactory>()) {
  // Before anything loads: the page fetches nothing from the network, whatever a text of the service names.
  engine()->setNetworkAccessManagerFactory(networkAccess.get());
  // addImageProvider gives the engine ownership, so the view keeps only a plain pointer for
  // setPicture.
  adPictures = new AdPictureProvider();
  engine()->addImageProvider(QString::fromLatin1(kAdPictureProvider), adPictures);
  WheelArea::registerType();
  rootContext()->setContextProperty(QStringLiteral("cview"), this);
  rootContext()->setContextProperty(QStringLiteral("mainWindow"), dialog);
  // The view asks the dialog for the product name here, so the dialog must be usable before its
  // view is finished.
  const QString page = pageForProduct(getProductName());
  setSource(QUrl(QStringLiteral("qrc:/quick/qml/") + page, QUrl::TolerantMode));
  // If the page fails to load, root stays null. rootHeight and rootWidth then return 0.
  root = rootObject();
}

QUpdateVersionDlgView::~QUpdateVersionDlgView() {
  // The engine goes with the QQuickView base, after this object's members: it must not keep the factory.
  engine()->setNetworkAccessManagerFactory(nullptr);
}

// The comparison is exact and case-sensitive. Any name not in the table, the empty one included,
// gets the general page.
QString QUpdateVersionDlgView::pageForProduct(const QString& productName) {
  for (const char* edition : kEditionProducts) {
    if (productName == QLatin1String(edition)) return QStringLiteral("UpdateVersionPellix_zovup.qml");
  }
  return QStringLiteral("UpdateVersion_zovup.qml");
}

int QUpdateVersionDlgView::rootHeight() const { return root != nullptr ? root->property("height").toInt() : 0; }
int QUpdateVersionDlgView::rootWidth() const { return root != nullptr ? root->property("width").toInt() : 0; }

void QUpdateVersionDlgView::sendSetVersion(const QString& u, const QString& l) { emit SetVersion(u, l); }
void QUpdateVersionDlgView::sendSetUpdateInfo(const QString& info) { emit SetUpdateInfo(info); }
void QUpdateVersionDlgView::sendSetUserCheckUpdate(bool user) { emit SetUserCheckUpdate(user); }
void QUpdateVersionDlgView::sendSetVersionType(const QString& u, const QString& n) { emit SetVersionType(u, n); }
void QUpdateVersionDlgView::sendTotalSizeSet(double kb) { emit totalSizeSet(kb); }
void QUpdateVersionDlgView::sendDoneSizeSet(double kb) { emit doneSizeSet(kb); }
void QUpdateVersionDlgView::sendInstallPercentSet(double percent) { emit installPercentSet(percent); }
void QUpdateVersionDlgView::sendStateChanged(const QString& name) { emit stateChanged(name); }
void QUpdateVersionDlgView::sendSetTitle(const QString& title) { emit setTitle(title); }
void QUpdateVersionDlgView::sendDownloadUrlChanged(const QString& url) { emit downloadUrlChanged(url); }
void QUpdateVersionDlgView::sendWebsiteChanged(const QString& website) { emit websiteChanged(website); }
void QUpdateVersionDlgView::sendDownloadSpeedChanged(const QString& speed) { emit downloadSpeedChanged(speed); }
void QUpdateVersionDlgView::sendEnableAd(bool enabled) { emit enableAd(enabled); }
void QUpdateVersionDlgView::sendAdPicture(const QImage& picture) {
  adPictures->setPicture(picture);
  emit adUrl(QStringLiteral("image://%1/%2").arg(QString::fromLatin1(kAdPictureProvider)).arg(++adPictureSerial));
}

// The slots the page calls all forward to the dialog unchanged, so the dialog must outlive this
// view.
void QUpdateVersionDlgView::onUpdateNow() { dialog->onUpdateNow(); }
void QUpdateVersionDlgView::onSkip() { dialog->onSkip(); }
void QUpdateVersionDlgView::onRemindLater() { dialog->onRemindLater(); }
void QUpdateVersionDlgView::onOk() { dialog->onOk(); }
void QUpdateVersionDlgView::onClosed() { dialog->onClosed(); }
void QUpdateVersionDlgView::onMinimized() { dialog->onMinimized(); }
void QUpdateVersionDlgView::onDownloadCancel() { dialog->onDownloadCancel(); }
void QUpdateVersionDlgView::onInstallCancel() { dialog->onInstallCancel(); }
void QUpdateVersionDlgView::onDownloadRetry() { dialog->onDownloadRetry(); }
void QUpdateVersionDlgView::onInstallRetry() { dialog->onInstallRetry(); }
void QUpdateVersionDlgView::onInstall() { dialog->onInstall(); }
void QUpdateVersionDlgView::setSize(int width, int height) { dialog->setSize(width, height); }
void QUpdateVersionDlgView::onCloseAd() { dialog->onCloseAd(); }
QString QUpdateVersionDlgView::getProductName() { return dialog->getProductName(); }
// The page passes the Qt::CursorShape value as a plain int, because QML hands it over as a number.
void QUpdateVersionDlgView::setCursor(int cursor) {
  QQuickView::setCursor(QCursor(static_cast<Qt::CursorShape>(cursor)));
}
