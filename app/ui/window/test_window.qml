// A window of the tests' own, standing in for the launcher's layout: a text field and an
// item that takes Escape itself, like a control that uses the key.
import QtQuick
import QtQuick.Controls

Window {
    width: 640
    height: 400
    title: "test window"

    Column {
        anchors.fill: parent

        TextField {
            objectName: "field"
            width: 200
        }

        Item {
            objectName: "escapeTaker"
            width: 10
            height: 10
            Keys.onEscapePressed: (event) => { event.accepted = true }
        }
    }
}
