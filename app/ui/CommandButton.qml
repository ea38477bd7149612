import QtQuick
import QtQuick.Controls.Basic
import WN6.Launcher

// A button driving one view-model command: enabled while the command can run, a click runs
// it with `parameter`. The variants below give it their look.
Button {
    id: control
    property AsyncCommand command: null
    property var parameter: undefined
    property string toolTipText: ""

    enabled: command !== null && command.canExecute
    font.family: Theme.Text
    font.pixelSize: 14
    onClicked: if (command !== null) command.execute(parameter)

    ToolTip.visible: toolTipText.length > 0 && hovered
    ToolTip.text: toolTipText
    ToolTip.delay: 500

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
