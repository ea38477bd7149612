import QtQuick
import WN6.Launcher

// Secondary text ("muted").
PlainText {
    color: Theme.Muted
}
