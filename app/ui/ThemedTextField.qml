import QtQuick
import QtQuick.Controls.Basic
import WN6.Launcher

// A text box of the theme.
TextField {
    id: control
    color: control.activeFocus ? Theme.TextControlForegroundFocused : Theme.Ink
    selectionColor: Theme.Accent
    selectedTextColor: Theme.AccentInk
    font.family: Theme.Text
    font.pixelSize: 14
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6
    implicitHeight: Math.max(34, contentHeight + topPadding + bottomPadding)
    background: Rectangle {
        radius: 7
        color: control.activeFocus ? Theme.TextControlBackgroundFocused
                                   : control.hovered ? Theme.TextControlBackgroundPointerOver
                                                     : Theme.SurfaceHi
        border.width: 1
        border.color: control.activeFocus ? Theme.TextControlBorderBrushFocused : Theme.Line
    }
}
