// UpdateDlgState: the dialog's page states, which the QML pages receive only by name.
#pragma once

#include <QString>

enum UpdateDlgState : int {
  NOTDOWNLOAD = 0,
  CHECKING = 1,
  CHECKINGFAIL = 2,
  DOWNLOAD = 3,
  DOWNLOADFAIL = 4,
  DOWNLOADSUCCESS = 5,
  INSTALLING = 6,
  INSTALLFAIL = 7,
  INSTALLSUCCESS = 8,
  INSTALLSUCCESS_EXIT_ZOV = 9,
  // The publication failed verification: nothing of it is downloaded or installed, and retrying cannot help.
  VERIFYFAIL = 10,
};

// Returns the name the pages know a state by ("NOTDOWNLOAD" ... "VERIFYFAIL"); an empty text for any value
// outside 0 to 10.
QString update_dlg_state_name(int state);
