// ZovUpdate with a scripted user: the real program (run_updater, its dialog, pages, engine and copier hand-over)
// and, on its event loop, a user who clicks whatever the page offers to carry the update through: "Update now",
// "Install now", "Retry" after a failure, and "Close" at the end. Crash tests start it, kill it at chosen points
// and start it again, as a user restarts the updater after a crash.
//
// It leaves the run by itself: normally through the page (the exit code of the program, 1); with 3 when it gave up
// after repeated failures or a page that offers no way on; with 4 when nothing changed for a minute. With
// $ZOV_USER_HEARTBEAT naming a file, it writes there how often it has looked at the page so far: a count that
// stops growing is a window thread that does not answer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "updater/gui/qupdate_version_dlg_view.h"
#include "updater/gui/updater_main.h"

namespace {

constexpr int kMaxFailures = 3;
constexpr qint64 kIdleLimitMs = 60000;
constexpr int kReadingRounds = 4;  // of 50 ms

class ScriptedUser : public QObject {
 public:
  ScriptedUser() {
    idle.start();
    connect(&timer, &QTimer::timeout, this, [this] { act(); });
    timer.start(50);
  }

 private:
  static QUpdateVersionDlgView* view() {
    for (QWindow* window : QGuiApplication::allWindows()) {
      if (auto* found = qobject_cast<QUpdateVersionDlgView*>(window)) return found;
    }
    return nullptr;
  }

  // Clicks the button called `name` when the page shows it; false when it does not.
  static bool click(QUpdateVersionDlgView* view, const char* name) {
    QQuickItem* item = view->pageRoot()->findChild<QQuickItem*>(name);
    if (item == nullptr || !item->isVisible() || item->width() <= 0) return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    std::fprintf(stderr, "scripted user: click %s\n", name);
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    return true;
  }

  static void leave(int code, const QString& why) {
    std::fprintf(stderr, "scripted user: %s\n", why.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(code);
  }

  void act() {
    if (heartbeat != nullptr) std::ofstream(heartbeat, std::ios::trunc) << ++looks << "\n";
    if (idle.elapsed() > kIdleLimitMs) leave(4, "nothing happened for a minute in state " + handled);
    QUpdateVersionDlgView* page = view();
    if (page == nullptr || page->pageRoot() == nullptr || !page->isExposed()) return;
    const QString state = page->pageRoot()->property("pageState").toString();
    if (state == handled) return;
    // Like a person, the user reads a page before acting on it: the page has laid out what the state shows.
    if (state != seen) {
      seen = state;
      seenRounds = 0;
    }
    if (++seenRounds < kReadingRounds) return;
    bool acted = true;
    if (state == "NOTDOWNLOAD") {
      acted = click(page, "updateNowButton") || click(page, "okButton");
    } else if (state == "DOWNLOADSUCCESS") {
      acted = click(page, "installButton");
    } else if (state == "DOWNLOADFAIL" || state == "INSTALLFAIL" || state == "CHECKINGFAIL") {
      if (++failures > kMaxFailures) leave(3, "gave up after repeated failures, last in " + state);
      acted = click(page, "retryDownloadButton") || click(page, "retryCheckButton");
    } else if (state == "INSTALLSUCCESS") {
      acted = click(page, "closeDoneButton");
    } else if (state == "INSTALLSUCCESS_EXIT_ZOV") {
      acted = click(page, "okButton");
    } else if (state == "VERIFYFAIL") {
      leave(3, "the update could not be verified");
    } else {
      acted = false;  // CHECKING, DOWNLOAD, INSTALLING: the user waits
    }
    // A state is acted on once per visit; one that waits is looked at again on the next round.
    if (acted || state == "CHECKING" || state == "DOWNLOAD" || state == "INSTALLING") {
      std::fprintf(stderr, "scripted user: %s\n", state.toLocal8Bit().constData());
      handled = state;
      idle.restart();
    }
  }

  QTimer timer;
  QElapsedTimer idle;
  const char* heartbeat = std::getenv("ZOV_USER_HEARTBEAT");
  long looks = 0;
  QString handled;
  QString seen;
  int seenRounds = 0;
  int failures = 0;
};

// Runs when run_updater has made its application object.
void start_scripted_user() { new ScriptedUser(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_scripted_user)

int main(int argc, char** argv) { return run_updater(argc, argv); }
