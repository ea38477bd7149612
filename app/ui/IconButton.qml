import QtQuick
import WN6.Launcher

// A square icon button ("icon"); its text is one icon glyph, drawn by Glyph.
CommandButton {
    id: control
    focusRadius: 8
    implicitWidth: 36
    implicitHeight: 36
    padding: 0
    background: Rectangle {
        radius: 8
        color: control.hovered ? Theme.SurfaceHi : Theme.Transparent
    }
    contentItem: Item {
        Glyph {
            anchors.centerIn: parent
            width: 16
            height: 16
            glyph: control.text
            color: control.hovered ? Theme.Ink : Theme.Muted
        }
    }
}
