pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import WN6.Launcher

// A button driving one view-model command: enabled while the command can run, a click runs
// it with `parameter`. The variants below give it their look. Built on the toolkit's button
// template, with the sizes, paddings and spacing of its Basic style, which the variants
// restyle: the Basic style's own files and their imports are not loaded for the window.
T.Button {
    id: control
    property AsyncCommand command: null
    property var parameter: undefined
    property string toolTipText: ""
    // The keyboard-focus frame: the variant's corner, and how far outside the button the
    // frame runs (0 inside it, for a button in a view that clips).
    property real focusRadius: 3
    property real focusMargin: 3

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    horizontalPadding: padding + 2
    spacing: 6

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

    // Shown for focus that came by keyboard, not for a click. Made the first time that
    // happens: most buttons never have the keyboard, and the window's first frame shows many.
    property Item focusFrame: null
    onVisualFocusChanged: if (visualFocus && focusFrame === null)
                              focusFrame = focusFrameComponent.createObject(control)
    Component {
        id: focusFrameComponent
        FocusFrame {
            objectName: "FocusFrame"
            visible: control.visualFocus
            cornerRadius: control.focusRadius
            margin: control.focusMargin
        }
    }

    PlainToolTip {
        shown: control.hovered
        delay: 500
        text: control.toolTipText
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
