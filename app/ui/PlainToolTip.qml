pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T

// A tool tip over its parent while `shown`, made the first time it is, so an item costs no
// tool tip until the pointer is on it. It has the Basic style's place, sizes and colours, and its text is
// never read as rich text: the style's own tool tip (the one the attached ToolTip shows) reads
// its text as AutoText, and ours show what comes from outside: the servers' links, the chosen
// folder.
Item {
    id: holder
    property string text: ""
    property bool shown: false
    property int delay: 0
    property T.ToolTip tip: null

    // Not through a Loader: this Qt refuses to make a bound component in the context a Loader
    // makes for it.
    onShownChanged: if (shown && tip === null) tip = tipComponent.createObject(holder)

    Component {
        id: tipComponent

        T.ToolTip {
            id: tip

            parent: holder.parent
            visible: holder.shown && holder.text.length > 0
            delay: holder.delay
            text: holder.text

            x: parent ? (parent.width - implicitWidth) / 2 : 0
            y: -implicitHeight - 3

            implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                    contentWidth + leftPadding + rightPadding)
            implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                     contentHeight + topPadding + bottomPadding)

            margins: 6
            padding: 6

            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent
                         | T.Popup.CloseOnReleaseOutsideParent

            contentItem: Text {
                text: tip.text
                textFormat: Text.PlainText
                font: tip.font
                wrapMode: Text.Wrap
                color: tip.palette.toolTipText
            }

            background: Rectangle {
                border.color: tip.palette.dark
                color: tip.palette.toolTipBase
            }
        }
    }
}
