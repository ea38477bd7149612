import QtQuick
import WN6.Launcher

// The coloured left edge of a news card ("newsbar"), in its category's colour.
Item {
    id: bar
    property bool notice: false
    property bool event: false
    property bool update: false
    default property alias content: holder.data
    implicitWidth: holder.implicitWidth + 12
    implicitHeight: holder.implicitHeight + 4

    Rectangle {
        width: 3
        height: parent.height
        color: bar.update ? Theme.CategoryUpdate
                          : bar.event ? Theme.CategoryEvent
                                      : bar.notice ? Theme.CategoryNotice : Theme.CategoryNews
    }
    Item {
        id: holder
        x: 15
        y: 2
        width: parent.width - 15
        height: parent.height - 4
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
