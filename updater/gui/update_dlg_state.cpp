// The names of the dialog's page states.
#include "updater/gui/update_dlg_state.h"

#include <iterator>

QString update_dlg_state_name(int state) {
  // The state value is used as the index into this list, so the order must match UpdateDlgState.
  // For example, 5 gives "DOWNLOADSUCCESS" and 9 gives "INSTALLSUCCESS_EXIT_ZOV".
  static const char* const names[] = {
      "NOTDOWNLOAD", "CHECKING",   "CHECKINGFAIL", "DOWNLOAD",       "DOWNLOADFAIL",
      "DOWNLOADSUCCESS", "INSTALLING", "INSTALLFAIL",  "INSTALLSUCCESS", "INSTALLSUCCESS_EXIT_ZOV",
      "VERIFYFAIL",
  };
  if (state < 0 || state >= static_cast<int>(std::size(names))) return QString();
  return QString::fromLatin1(names[state]);
}
