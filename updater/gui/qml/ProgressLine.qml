// A thin progress bar; `value` runs from 0 to 1.
import QtQuick 2.12

Rectangle {
    property real value: 0
    property color accent: "#1e6fd9"
    implicitHeight: 8
    radius: 4
    color: "#e4e8ee"
    Rectangle {
        width: parent.width * Math.max(0, Math.min(1, parent.value))
        height: parent.height
        radius: parent.radius
        color: parent.accent
    }
}
