import QtQuick
import QtQuick.Controls.Basic
import WN6.Launcher

// The thin progress bar ("thin"), range 0 to 1.
ProgressBar {
    id: control
    from: 0
    to: 1
    implicitHeight: 4
    background: Rectangle {
        implicitHeight: 4
        radius: 2
        color: Theme.Line
    }
    contentItem: Item {
        implicitHeight: 4
        clip: true
        Rectangle {
            objectName: "PART_Indicator"
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Theme.Accent
        }
    }
}
