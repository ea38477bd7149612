pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import WN6.Launcher
import WN6.Launcher.News

// The important-news popup over the main window; a press beside it does nothing. Not part
// of the window's first frame: built right after it, or at once when a popup comes first.
FocusLayer {
    id: popup
    required property LauncherViewModel vm
    readonly property NewsItem item: vm.Popup as NewsItem

    objectName: "NewsPopup"
    visible: popup.vm.PopupOpen
    // Enter answers the popup: "Got it" has the keyboard while it shows, and hands the
    // scrolling keys to the body.
    firstFocus: gotIt
    Keys.onPressed: (event) => popupScroll.scrollByKey(event)

    Rectangle {
        anchors.fill: parent
        color: Theme.Scrim
        MouseArea {
            anchors.fill: parent
        }
    }

    Rectangle {
        objectName: "NewsPopupPanel"
        anchors.centerIn: parent
        width: 480
        height: Math.min(440, popupColumn.implicitHeight + 44)
        color: Theme.Surface
        border.color: Theme.Line
        border.width: 1
        radius: 12
        ColumnLayout {
            id: popupColumn
            anchors.fill: parent
            anchors.leftMargin: 26
            anchors.topMargin: 22
            anchors.rightMargin: 26
            anchors.bottomMargin: 22
            spacing: 0
            LabelText {
                text: Texts.NewsImportantTitle
                color: Theme.Accent
            }
            PlainText {
                objectName: "PopupTitle"
                text: popup.item ? popup.item.title : ""
                font.family: Theme.Display
                font.pixelSize: 22
                font.weight: 300
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.bottomMargin: 12
            }
            VerticalScroll {
                id: popupScroll
                objectName: "PopupScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: popupBody.implicitHeight
                NewsBody {
                    id: popupBody
                    objectName: "PopupBody"
                    width: popupScroll.availableWidth
                    blocks: popup.vm.PopupBlocks
                    linkCommand: popup.vm.OpenLinkCommand
                }
            }
            QuietButton {
                id: gotIt
                objectName: "NewsGotItButton"
                text: Texts.NewsGotIt
                Layout.alignment: Qt.AlignRight
                Layout.topMargin: 16
                command: Commands.of(popup.vm.DismissPopupCommand)
            }
        }
    }
}
