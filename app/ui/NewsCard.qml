import QtQuick
import WN6.Launcher

// One news item in the list ("news"): a button that opens it in the reader.
CommandButton {
    id: card
    objectName: "NewsCard"
    required property NewsItem item
    padding: 0
    focusMargin: 0
    Accessible.name: item.title
    background: Item {}
    contentItem: NewsBar {
        notice: card.item.isNotice
        event: card.item.isEvent
        update: card.item.isUpdate
        Column {
            width: parent.width
            spacing: 0
            // The heading: its parts centred on one line, each on whole pixels.
            Row {
                spacing: 8
                CategoryText {
                    width: Math.ceil(implicitWidth)
                    y: Math.round((parent.height - height) / 2)
                    text: card.item.categoryLabel
                    notice: card.item.isNotice
                    event: card.item.isEvent
                    update: card.item.isUpdate
                }
                PlainText {
                    width: Math.ceil(implicitWidth)
                    y: Math.round((parent.height - height) / 2)
                    visible: card.item.pinned
                    text: Texts.NewsPinned
                    font.pixelSize: 11
                    color: Theme.Accent
                }
                MutedText {
                    width: Math.ceil(implicitWidth)
                    y: Math.round((parent.height - height) / 2)
                    text: card.item.date
                    font.pixelSize: 12
                }
                UnreadDot {
                    objectName: "NewsUnreadDot"
                    y: Math.round((parent.height - height) / 2)
                    visible: card.item.unread
                    implicitWidth: 7
                    implicitHeight: 7
                    toolTipText: Texts.NewsUnread
                }
            }
            PlainText {
                objectName: "NewsCardTitle"
                text: card.item.title
                font.pixelSize: 15
                color: Theme.Ink
                wrapMode: Text.Wrap
                width: parent.width
                topPadding: 2
            }
            PlainText {
                visible: card.item.hasEvent
                text: card.item.eventText
                font.pixelSize: 12
                color: Theme.Accent
                topPadding: 2
            }
            MutedText {
                objectName: "NewsCardSummary"
                visible: card.item.hasBody
                text: card.item.summary
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                width: parent.width
                topPadding: 3
            }
        }
    }
}
