import QtQuick
import QtQuick.Layouts
import WN6.Launcher

// A secondary button ("quiet"): accent border under the pointer, 0.4 when disabled.
CommandButton {
    id: control
    focusRadius: 7
    leftPadding: 14
    rightPadding: 14
    topPadding: 8
    bottomPadding: 8
    Layout.alignment: Qt.AlignLeft
    opacity: enabled ? 1 : 0.4
    background: Rectangle {
        radius: 7
        color: Theme.SurfaceHi
        border.width: 1
        border.color: control.hovered ? Theme.Accent : Theme.Line
    }
    contentItem: PlainText {
        text: control.text
        font: control.font
        color: Theme.Ink
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
