// A clickable line of text in the accent colour, for web links.
import QtQuick 2.12

Text {
    id: link
    textFormat: Text.PlainText
    property color accent: "#1e6fd9"
    signal clicked()
    color: area.containsMouse ? Qt.darker(accent, 1.3) : accent
    font.pixelSize: 13
    font.underline: area.containsMouse
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.clicked()
    }
}
