// Qt Quick Test runner for the update pages: loads "update.rcc", registers WheelArea and puts recording stand-ins
// for the view ("cview") and the dialog ("mainWindow") into the pages' context.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QResource>
#include <QStringList>
#include <QUrl>
#include <QtQuickTest>

#include "updater/gui/wheel_area.h"

namespace {
// Function-local static log that every slot of RecordingView and RecordingDialog appends to, in
// call order, so a test reads calls to both objects from one list.
QStringList& call_log() {
  static QStringList calls;
  return calls;
}
}  // namespace

// The view as the pages see it: its signals are emitted by the tests, its slots are recorded.
class RecordingView : public QObject {
  Q_OBJECT
 public:
  // Returns everything recorded since the previous call and empties the log, so each test sees
  // only the calls its own actions caused, with entries of both "cview." and "mainWindow." kinds
  // mixed in call order.
  Q_INVOKABLE QStringList takeCalls() {
    QStringList calls = call_log();
    call_log().clear();
    return calls;
  }
  // Changes what getProductName answers; the name is stored in the view, not in the shared log,
  // and nothing records this call.
  Q_INVOKABLE void setProductName(const QString& name) { product = name; }

 signals:
  // No C++ code emits these signals: the QML tests emit them on cview to drive the pages as the
  // real view would.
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
  void adUrl(QString strAdUrl);

 public slots:
  void onUpdateNow() { call_log() << "cview.onUpdateNow"; }
  void onSkip() { call_log() << "cview.onSkip"; }
  void onRemindLater() { call_log() << "cview.onRemindLater"; }
  void onOk() { call_log() << "cview.onOk"; }
  void onClosed() { call_log() << "cview.onClosed"; }
  void onMinimized() { call_log() << "cview.onMinimized"; }
  void onDownloadCancel() { call_log() << "cview.onDownloadCancel"; }
  void onInstallCancel() { call_log() << "cview.onInstallCancel"; }
  void onDownloadRetry() { call_log() << "cview.onDownloadRetry"; }
  void onInstallRetry() { call_log() << "cview.onInstallRetry"; }
  void onInstall() { call_log() << "cview.onInstall"; }
  // Records the arguments in the entry itself, e.g. setSize(400, 300) leaves
  // "cview.setSize(400,300)", so a test can compare sizes by string.
  void setSize(int width, int height) { call_log() << QString("cview.setSize(%1,%2)").arg(width).arg(height); }
  void onCloseAd() { call_log() << "cview.onCloseAd"; }
  // Answers without recording, so asking for the product name leaves the log unchanged.
  QString getProductName() { return product; }
  void setCursor(int cursor) { call_log() << QString("cview.setCursor(%1)").arg(cursor); }

 private:
  QString product = QStringLiteral("Kavrin");
};

// The dialog's own slots that the pages call.
class RecordingDialog : public QObject {
  Q_OBJECT
 public slots:
  void runZov() { call_log() << "mainWindow.runZov"; }
  void openZovDownloadPage(QString strUrl) { call_log() << "mainWindow.openZovDownloadPage(" + strUrl + ")"; }
  void openDownloadPage(QString strUrl) { call_log() << "mainWindow.openDownloadPage(" + strUrl + ")"; }
  void onCheckError() { call_log() << "mainWindow.onCheckError"; }
  void onAdImageClicked() { call_log() << "mainWindow.onAdImageClicked"; }
  void onChangeWindowTitle(QString strTitle) { call_log() << "mainWindow.onChangeWindowTitle(" + strTitle + ")"; }
  // Like a desktop without a window manager: the window system cannot move the window.
  bool startWindowMove() {
    // The call is recorded before false is returned, so a test sees that the page asked, and then
    // which moveWindowBy calls followed.
    call_log() << "mainWindow.startWindowMove";
    return false;
  }
  void moveWindowBy(int dx, int dy) { call_log() << QString("mainWindow.moveWindowBy(%1,%2)").arg(dx).arg(dy); }
};

// QUICK_TEST_MAIN_WITH_SETUP creates one PagesSetup, and QtQuickTest calls qmlEngineAvailable
// before each test file's QML is loaded. Because view and dialog are members, every engine gets
// the same two objects, and they live as long as this setup object.
class PagesSetup : public QObject {
  Q_OBJECT
 public slots:
  void qmlEngineAvailable(QQmlEngine* engine) {
    // The resource file is registered before any page is loaded, so the pages' qrc paths resolve.
    // ZOV_UPDATE_RCC, ZOV_ARTIFACT_DIR and ZOV_PICTURE_FILE are compile-time macros.
    QResource::registerResource(QStringLiteral(ZOV_UPDATE_RCC));
    // Done before loading, so pages that import "QmlEx" 1.0 find WheelArea.
    WheelArea::registerType();
    engine->rootContext()->setContextProperty(QStringLiteral("cview"), &view);
    engine->rootContext()->setContextProperty(QStringLiteral("mainWindow"), &dialog);
    engine->rootContext()->setContextProperty(QStringLiteral("artifactDir"), QStringLiteral(ZOV_ARTIFACT_DIR));
    // fromLocalFile turns the local path into a file URL string, a form that QML image sources
    // accept.
    engine->rootContext()->setContextProperty(QStringLiteral("pictureFile"),
                                      QUrl::fromLocalFile(QStringLiteral(ZOV_PICTURE_FILE)).toString());
  }

 private:
  RecordingView view;
  RecordingDialog dialog;
};

// Generates main for the test suite named update_pages, with PagesSetup as its setup object.
QUICK_TEST_MAIN_WITH_SETUP(update_pages, PagesSetup)

#include "pages_test_main.moc"
