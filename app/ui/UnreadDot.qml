import QtQuick
import QtQuick.Templates as T
import WN6.Launcher

// The mark of unread news ("unread"), with an optional tool tip.
Rectangle {
    id: dot
    property string toolTipText: ""
    implicitWidth: 6
    implicitHeight: 6
    radius: width / 2
    color: Theme.Accent

    HoverHandler {
        id: hover
    }
    T.ToolTip.visible: dot.toolTipText.length > 0 && hover.hovered
    T.ToolTip.text: dot.toolTipText
}
