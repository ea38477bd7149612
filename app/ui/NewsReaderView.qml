pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import WN6.Launcher
import WN6.Launcher.News

// The news reader: the open item in the news column, in place of the list. Not part of the
// window's first frame: built right after it, or at once when an item is opened first.
VerticalScroll {
    id: readerView
    required property LauncherViewModel vm
    readonly property NewsItem reader: vm.Reader as NewsItem

    objectName: "NewsReader"
    visible: readerView.vm.ReaderOpen

    // The list and the reader take turns in the news column, and a turn can hide the control
    // that has the keyboard: a card that opened the reader, the back button that closed it.
    // Keys would still go to that hidden control. Focus that came by keyboard goes along, to
    // the back button and then back to the card; any other goes to `keyboardHome`, where
    // Enter runs the primary command.
    required property Item keyboardHome
    property Item openedFrom: null
    onVisibleChanged: keyboardTurn.start()
    Component.onCompleted: keyboardTurn.start()
    // Held by a property: a child would count as the view's content.
    readonly property Timer keyboardTurn: Timer {
        interval: 0
        onTriggered: readerView.followKeyboard()
    }

    function followKeyboard(): void {
        const focused = readerView.Window.window ? readerView.Window.window.activeFocusItem : null
        if (!focused || focused.visible)
            return
        const control = focused as T.Control
        const byKeyboard = control !== null && control.visualFocus
        let target = readerView.keyboardHome
        if (readerView.visible) {
            readerView.openedFrom = byKeyboard ? focused : null
            if (byKeyboard)
                target = backButton
        } else {
            if (byKeyboard && readerView.openedFrom && readerView.openedFrom.visible)
                target = readerView.openedFrom
            readerView.openedFrom = null
        }
        target.forceActiveFocus(byKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    ColumnLayout {
        width: readerView.availableWidth - 8
        spacing: 6
        LinkButton {
            id: backButton
            objectName: "NewsBackButton"
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            text: Texts.NewsBack
            font.pixelSize: 13
            command: Commands.of(readerView.vm.CloseReaderCommand)
        }
        RowLayout {
            Layout.topMargin: 4
            spacing: 8
            CategoryText {
                objectName: "ReaderCategory"
                text: readerView.reader ? readerView.reader.categoryLabel : ""
                notice: readerView.reader ? readerView.reader.isNotice : false
                event: readerView.reader ? readerView.reader.isEvent : false
                update: readerView.reader ? readerView.reader.isUpdate : false
            }
            MutedText {
                text: readerView.reader ? readerView.reader.date : ""
                font.pixelSize: 12
            }
        }
        PlainText {
            objectName: "ReaderTitle"
            text: readerView.reader ? readerView.reader.title : ""
            font.family: Theme.Display
            font.pixelSize: 22
            font.weight: 300
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        PlainText {
            visible: readerView.reader ? readerView.reader.hasEvent : false
            text: readerView.reader ? readerView.reader.eventText : ""
            font.pixelSize: 13
            color: Theme.Accent
        }
        NewsPicture {
            objectName: "ReaderPicture"
            visible: readerView.vm.HasReaderImage
            data: readerView.vm.ReaderImage
            Layout.maximumHeight: 150
            Layout.topMargin: 4
            Layout.bottomMargin: 4
        }
        NewsBody {
            objectName: "ReaderBody"
            blocks: readerView.vm.ReaderBlocks
            linkCommand: readerView.vm.OpenLinkCommand
            Layout.fillWidth: true
        }
        LinkButton {
            objectName: "ReadMoreButton"
            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
            visible: readerView.reader ? readerView.reader.hasUrl : false
            text: Texts.NewsReadMore
            font.pixelSize: 13
            Layout.topMargin: 6
            toolTipText: readerView.reader ? readerView.reader.url : ""
            command: Commands.of(readerView.vm.ReadMoreCommand)
        }
    }
}
