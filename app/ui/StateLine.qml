import QtQuick
import WN6.Launcher

// The state line ("state"; "error" while the launcher shows an error).
PlainText {
    property bool error: false
    font.pixelSize: 15
    font.weight: 600
    wrapMode: Text.Wrap
    color: error ? Theme.Down : Theme.Ink
}
