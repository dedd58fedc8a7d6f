// A flat dialog button: filled in the accent colour when primary, outlined otherwise.
import QtQuick 2.12

Rectangle {
    id: button
    property alias text: label.text
    property bool primary: false
    property color accent: "#1e6fd9"
    signal clicked()

    implicitWidth: Math.max(96, label.implicitWidth + 32)
    implicitHeight: 34
    radius: 5
    color: primary ? (area.pressed ? Qt.darker(accent, 1.25) : area.containsMouse ? Qt.darker(accent, 1.1) : accent)
                   : (area.pressed ? "#e3e7ee" : area.containsMouse ? "#f0f3f7" : "#ffffff")
    border.width: primary ? 0 : 1
    border.color: "#c5ccd6"
    opacity: enabled ? 1.0 : 0.5

    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        color: button.primary ? "#ffffff" : "#243042"
        font.pixelSize: 13
        font.bold: button.primary
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
