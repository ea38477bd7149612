// The launcher's yes/no question inside its main window. Modal, so the window takes no input
// while it shows; Escape answers No. The C++ side creates it over the window's content, sets
// title and text, and waits for `answered`.
import QtQuick
import QtQuick.Controls

Dialog {
    id: dialog

    property alias text: question.text

    signal answered(bool yes)

    objectName: "questionDialog"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, parent ? parent.width - 40 : 420)
    standardButtons: Dialog.Yes | Dialog.No

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.bold: true
        padding: 12
        bottomPadding: 0
    }

    onAccepted: answered(true)
    onRejected: answered(false)

    Label {
        id: question

        objectName: "questionText"
        width: dialog.availableWidth
        wrapMode: Text.Wrap
        // A question may name a folder of the player's: nothing here is read as markup.
        textFormat: Text.PlainText
    }
}
