import QtQuick
import WN6.Launcher

// A news tab ("tab"; "on" for the chosen one, which keeps its look under the pointer).
CommandButton {
    id: control
    focusRadius: 14
    property bool on: false
    property bool hasUnread: false
    readonly property color foreground: on ? Theme.Accent : hovered ? Theme.Ink : Theme.Muted
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    background: Rectangle {
        radius: 14
        color: control.on ? Theme.SurfaceHi : Theme.Transparent
    }
    // Its label on whole pixels, and the dot after it.
    contentItem: Row {
        spacing: 6
        PlainText {
            width: Math.ceil(implicitWidth)
            y: Math.round((parent.height - height) / 2)
            text: control.text
            font.pixelSize: 13
            color: control.foreground
        }
        UnreadDot {
            y: Math.round((parent.height - height) / 2)
            visible: control.hasUnread
        }
    }
}
