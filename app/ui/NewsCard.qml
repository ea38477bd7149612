import QtQuick
import QtQuick.Layouts
import WN6.Launcher

// One news item in the list ("news"): a button that opens it in the reader.
CommandButton {
    id: card
    required property NewsItem item
    padding: 0
    Accessible.name: item.title
    background: Item {}
    contentItem: NewsBar {
        notice: card.item.isNotice
        event: card.item.isEvent
        update: card.item.isUpdate
        ColumnLayout {
            width: parent.width
            spacing: 0
            RowLayout {
                spacing: 8
                CategoryText {
                    text: card.item.categoryLabel
                    notice: card.item.isNotice
                    event: card.item.isEvent
                    update: card.item.isUpdate
                }
                PlainText {
                    visible: card.item.pinned
                    text: Texts.NewsPinned
                    font.pixelSize: 11
                    color: Theme.Accent
                }
                MutedText {
                    text: card.item.date
                    font.pixelSize: 12
                }
                UnreadDot {
                    objectName: "NewsUnreadDot"
                    visible: card.item.unread
                    implicitWidth: 7
                    implicitHeight: 7
                    Layout.alignment: Qt.AlignVCenter
                    toolTipText: Texts.NewsUnread
                }
            }
            PlainText {
                objectName: "NewsCardTitle"
                text: card.item.title
                font.pixelSize: 15
                color: Theme.Ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.topMargin: 2
            }
            PlainText {
                visible: card.item.hasEvent
                text: card.item.eventText
                font.pixelSize: 12
                color: Theme.Accent
                Layout.topMargin: 2
            }
            MutedText {
                objectName: "NewsCardSummary"
                visible: card.item.hasBody
                text: card.item.summary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.topMargin: 3
            }
        }
    }
}
