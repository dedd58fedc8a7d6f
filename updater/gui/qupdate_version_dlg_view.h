// QUpdateVersionDlgView: the QML view that loads the update page and carries signals and slots between the page
// and the dialog controller.
#pragma once

#include <QQuickItem>
#include <QQuickView>
#include <QString>

#include <memory>

#include "updater/gui/update_view_port.h"

class QUpdateVersionDlg;
class AdPictureProvider;
class RefusingNetworkAccessFactory;

// The page sees the view as the context property "cview" and the dialog as "mainWindow". Lives on the GUI thread.
// The page's QML engine makes no network request (page_network.h).
class QUpdateVersionDlgView : public QQuickView, public UpdateViewPort {
  Q_OBJECT

 public:
  // Registers WheelArea, sets the context properties and loads the page chosen by the product name at once; a page
  // that cannot be loaded leaves the view empty.
  explicit QUpdateVersionDlgView(QUpdateVersionDlg* dialog);
  ~QUpdateVersionDlgView() override;

  // Returns the page file for a product name: "UpdateVersionPellix_zovup.qml" for the rebranded editions (exact
  // names, letter case included), "UpdateVersion_zovup.qml" otherwise.
  static QString pageForProduct(const QString& productName);

  // Return the page root's "height" and "width" properties; 0 without a page.
  int rootHeight() const;
  int rootWidth() const;
  QQuickItem* pageRoot() const { return root; }

  // UpdateViewPort: each emits the signal of the same meaning.
  void sendSetVersion(const QString& userVersion, const QString& latestVersion) override;
  void sendSetUpdateInfo(const QString& updateInfo) override;
  void sendSetUserCheckUpdate(bool userCheckUpdate) override;
  void sendSetVersionType(const QString& userVersionType, const QString& newVersionType) override;
  void sendTotalSizeSet(double kilobytes) override;
  void sendDoneSizeSet(double kilobytes) override;
  void sendInstallPercentSet(double percent) override;
  void sendStateChanged(const QString& stateName) override;
  void sendSetTitle(const QString& title) override;
  void sendDownloadUrlChanged(const QString& url) override;
  void sendWebsiteChanged(const QString& website) override;
  void sendDownloadSpeedChanged(const QString& speed) override;
  void sendEnableAd(bool enabled) override;
  void sendAdPicture(const QImage& picture) override;
  QWindow* pageWindow() override { return this; }

 signals:
  void SetVersion(QString strUserVersion, QString strLatestVersion);
  void SetUpdateInfo(QString strUpdateInfo);
  void SetUserCheckUpdate(bool bUserCheckUpdate);
  void SetVersionType(QString strUserVersionType, QString strNewVersionType);
  void totalSizeSet(double size);
  void doneSizeSet(double size);
  void installPercentSet(double dProgress);
  void stateChanged(QString strState);
  void setTitle(QString strTitle);
  void downloadUrlChanged(QString strUrl);
  void websiteChanged(QString strWedsite);
  void downloadSpeedChanged(QString strSpeed);
  void enableAd(bool bEnabled);
  void adUrl(QString strAdUrl);  // the address of the recommendation picture in the page's engine

 public slots:
  void onUpdateNow();
  void onSkip();
  void onRemindLater();
  void onOk();
  void onClosed();
  void onMinimized();
  void onDownloadCancel();
  void onInstallCancel();
  void onDownloadRetry();
  void onInstallRetry();
  void onInstall();
  void setSize(int width, int height);
  void onCloseAd();
  QString getProductName();
  void setCursor(int cursor);

 private:
  QUpdateVersionDlg* dialog;
  QQuickItem* root = nullptr;
  std::unique_ptr<RefusingNetworkAccessFactory> networkAccess;
  AdPictureProvider* adPictures = nullptr;  // owned by the engine
  int adPictureSerial = 0;  // a new address for each picture: the engine caches by address
};
