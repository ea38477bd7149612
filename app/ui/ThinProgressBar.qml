import QtQuick
import QtQuick.Templates as T
import WN6.Launcher

// The thin progress bar ("thin"), range 0 to 1.
T.ProgressBar {
    id: control
    from: 0
    to: 1
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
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
