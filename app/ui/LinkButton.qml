import QtQuick
import WN6.Launcher

// A text link ("link"): accent text, underlined under the pointer, 0.4 when disabled. Its
// content is text only.
CommandButton {
    id: control
    padding: 0
    opacity: enabled ? 1 : 0.4
    background: Item {}
    contentItem: PlainText {
        objectName: "t"
        text: control.text
        font.family: control.font.family
        font.pixelSize: control.font.pixelSize
        font.weight: control.font.weight
        font.underline: control.hovered
        color: Theme.Accent
    }
}
