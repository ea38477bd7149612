import QtQuick
import WN6.Launcher

// Text as the theme shows it. Never rich text: what the view model and the servers send is
// shown as it is, so a title that looks like HTML stays literal and fetches nothing.
Text {
    textFormat: Text.PlainText
    color: Theme.Ink
    font.family: Theme.Text
    font.pixelSize: 14
}
