// Registration of the WheelArea QML type.
#include "updater/gui/wheel_area.h"

#include <QtQml>

int WheelArea::registerType() { return qmlRegisterType<WheelArea>("QmlEx", 1, 0, "WheelArea"); }
