import QtQuick
import WN6.Launcher

// A section label ("label").
PlainText {
    font.pixelSize: 11
    font.weight: 600
    color: Theme.Muted
    bottomPadding: 10
}
