import QtQuick
import WN6.Launcher

// The server status dot ("dot"; "online" and then "down" replace the idle fill).
Rectangle {
    property bool online: false
    property bool down: false
    implicitWidth: 8
    implicitHeight: 8
    radius: width / 2
    color: down ? Theme.Down : online ? Theme.Accent : Theme.Muted
}
