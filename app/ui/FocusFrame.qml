import QtQuick
import WN6.Launcher

// The keyboard-focus frame: a ring `margin` outside its parent, whose corner follows the
// parent's own (`cornerRadius`). Enter and Space act on the control that has the keyboard,
// so the control that has it from the keyboard shows it.
Rectangle {
    property real cornerRadius: 0
    property real margin: 3

    anchors.fill: parent
    anchors.margins: -margin
    radius: cornerRadius + margin
    color: Theme.Transparent
    border.width: 2
    border.color: Theme.Ink
}
