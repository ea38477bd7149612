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
    // A focused button takes Enter for its own command, before the window's primary one.
    Keys.onReturnPressed: (event) => control.takeEnter(event)
    Keys.onEnterPressed: (event) => control.takeEnter(event)

    function takeEnter(event: KeyEvent): void {
        event.accepted = true
        if (control.enabled)
            control.clicked()
    }

    ToolTip.visible: toolTipText.length > 0 && hovered
    ToolTip.text: toolTipText
    ToolTip.delay: 500

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
