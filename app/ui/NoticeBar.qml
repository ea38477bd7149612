import QtQuick
import WN6.Launcher

// A notice above the news (maintenance, graphics driver): an accent edge on the left and
// its content stacked beside it, 14 pixels above what follows.
Item {
    default property alias content: column.data
    implicitHeight: column.height + 8 + 14

    Rectangle {
        width: 3
        height: column.height + 8
        color: Theme.Accent
    }
    Column {
        id: column
        x: 12
        y: 4
        width: parent.width - 24
        spacing: 0
    }
}
