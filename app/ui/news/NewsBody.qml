import QtQuick
import QtQuick.Controls
import WN6.Launcher.News

// A news text: headings, paragraphs and bullet lists written into one read-only text item
// by NewsBodyDocument. The item's text format stays plain and its text property is never
// set, so no server text is ever read as markup; links exist only where the view model
// marked a run as one, and a click hands the target to the link command.
Item {
    id: root

    // The view model's ReaderBlocks or PopupBlocks (NewsBlock values); none renders nothing.
    property var blocks
    // Run with the target of a clicked link (the view model's OpenLinkCommand).
    property QtObject linkCommand

    implicitWidth: body.implicitWidth
    // Whole pixels, rounded up: the text's height is fractional (1.45 times the font size a
    // line), and a layout that rounds the view around it down to whole pixels would leave
    // the body a fraction of a pixel taller than its view, which then scrolls.
    implicitHeight: writer.empty ? 0 : Math.ceil(body.implicitHeight)

    TextEdit {
        id: body

        objectName: "newsBodyText"
        width: root.width
        readOnly: true
        selectByMouse: false
        selectByKeyboard: false
        activeFocusOnPress: false
        textFormat: TextEdit.PlainText
        wrapMode: TextEdit.Wrap
        textMargin: 0
        // The theme's Ink and the window's text font and size.
        color: "#e8ebef"
        font.family: "DejaVu Sans"
        font.pixelSize: 14

        onLinkActivated: link => writer.activate(link)
    }

    NewsBodyDocument {
        id: writer

        document: body.textDocument
        blocks: root.blocks
        linkCommand: root.linkCommand
    }

    HoverHandler {
        id: pointer

        cursorShape: writer.linksEnabled && body.hoveredLink !== "" ? Qt.PointingHandCursor
                                                                     : Qt.ArrowCursor
        onPointChanged: writer.hover(point.position.x, point.position.y)
        onHoveredChanged: if (!hovered) writer.unhover()
    }

    ToolTip {
        id: tip

        objectName: "newsLinkToolTip"
        parent: body
        x: pointer.point.position.x
        y: pointer.point.position.y + 20
        visible: writer.linksEnabled && pointer.hovered && body.hoveredLink !== ""
        delay: 300
        text: body.hoveredLink

        contentItem: Text {
            text: tip.text
            textFormat: Text.PlainText
            color: "#e8ebef"
            font.family: "DejaVu Sans"
            font.pixelSize: 12
        }
        // The theme's SurfaceHi and Line.
        background: Rectangle {
            color: "#1e232b"
            border.color: "#272d37"
            radius: 4
        }
    }
}
