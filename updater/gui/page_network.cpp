// The update page's network access: every request is refused.
#include "updater/gui/page_network.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "shared/log/log.h"

namespace {

// A reply that has already failed: no data, error ContentAccessDenied, finished. Its signals reach the asker from
// its thread's event loop, as a real reply's would.
class RefusedReply : public QNetworkReply {
 public:
  RefusedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, QObject* parent)
      : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    QIODevice::open(QIODevice::ReadOnly);
    setError(QNetworkReply::ContentAccessDenied, QStringLiteral("The update page loads nothing"));
    setFinished(true);
    QMetaObject::invokeMethod(
        this,
        [this] {
          emit errorOccurred(error());
          emit finished();
        },
        Qt::QueuedConnection);
  }
  void abort() override {}
  qint64 bytesAvailable() const override { return 0; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

class RefusingNetworkAccessManager : public QNetworkAccessManager {
 public:
  explicit RefusingNetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent) {}

 protected:
  QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice*) override {
    log_printf("The update page asked for %s: refused, the page loads nothing.\n",
               request.url().toDisplayString(QUrl::RemoveUserInfo).toLocal8Bit().constData());
    return new RefusedReply(operation, request, this);
  }
};

}  // namespace

QNetworkAccessManager* RefusingNetworkAccessFactory::create(QObject* parent) {
  return new RefusingNetworkAccessManager(parent);
}
