import QtQuick
import WN6.Launcher

// The big call to action ("primary"): accent under the pointer lighter; disabled at 0.45
// with the arrow cursor (the hand cursor goes with the enabled state).
CommandButton {
    id: control
    focusRadius: 10
    implicitWidth: 210
    implicitHeight: 54
    font.family: Theme.Display
    font.pixelSize: 19
    font.weight: 600
    opacity: enabled ? 1 : 0.45
    background: Rectangle {
        objectName: "PrimaryBackground"
        radius: 10
        color: control.hovered ? Theme.AccentHover : Theme.Accent
    }
    contentItem: PlainText {
        text: control.text
        font: control.font
        color: Theme.AccentInk
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
