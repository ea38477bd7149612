import QtQuick
import QtQuick.Layouts
import WN6.Launcher

// The text of a news item as plain paragraphs, one a block, bullets one a line. The news
// module's renderer, with headings, bold runs and link buttons, takes this place once it is
// part of the build.
ColumnLayout {
    id: body
    property var blocks: []
    property AsyncCommand linkCommand: null
    spacing: 8

    function runsText(runs: var): string {
        let text = ""
        for (let i = 0; i < runs.length; ++i)
            text += runs[i].text
        return text
    }

    Repeater {
        model: body.blocks
        delegate: PlainText {
            required property var modelData
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            lineHeight: 1.45
            text: {
                if (!modelData.isBullets)
                    return body.runsText(modelData.runs)
                let lines = []
                for (let i = 0; i < modelData.items.length; ++i)
                    lines.push("•  " + body.runsText(modelData.items[i]))
                return lines.join("\n")
            }
        }
    }
}
