pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import WN6.Launcher

// The setup window over one setup view model: the logo, the install folder with its picker,
// what the install does and what is installed already, the error under them, and the setup's
// version beside the install button. Fixed size; Enter presses the install button.
ApplicationWindow {
    id: window
    required property SetupViewModel vm

    objectName: "SetupWindow"
    title: Texts.SetupTitle
    width: 600
    height: 420
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 420
    maximumHeight: 420
    color: Theme.Bg
    font.family: Theme.Text
    font.pixelSize: 14
    palette.window: Theme.Bg
    palette.windowText: Theme.Ink
    palette.base: Theme.SurfaceHi
    palette.text: Theme.Ink
    palette.button: Theme.SurfaceHi
    palette.buttonText: Theme.Ink
    palette.highlight: Theme.SystemAccentColor
    palette.highlightedText: Theme.AccentInk
    palette.placeholderText: Theme.Muted

    // Enter installs, unless the focused control takes Enter itself (a focused button runs
    // its own command); the key reaches this handler only then. The folder box lets it pass.
    function onEnter(): void {
        if (installButton.enabled)
            installButton.clicked()
    }

    // The copy runs on a worker over the view model: the window stays until it has ended.
    onClosing: (close) => close.accepted = !window.vm.IsBusy

    Item {
        objectName: "Root"
        anchors.fill: parent
        Keys.onReturnPressed: window.onEnter()
        Keys.onEnterPressed: window.onEnter()

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 40
            anchors.topMargin: 30
            anchors.rightMargin: 40
            anchors.bottomMargin: 28
            spacing: 0

            Image {
                objectName: "Logo"
                source: "assets/hwn6-logo.png"
                Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                Layout.preferredHeight: 56
                Layout.preferredWidth: 56 * sourceSize.width / Math.max(1, sourceSize.height)
                fillMode: Image.PreserveAspectFit
                smooth: true
                mipmap: true
                Accessible.name: Texts.AppName
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 28
                spacing: 0

                LabelText {
                    text: Texts.InstallFolder
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ThemedTextField {
                        id: folderBox
                        objectName: "FolderBox"
                        Layout.fillWidth: true
                        verticalAlignment: TextInput.AlignVCenter
                        text: window.vm.Folder
                        enabled: !window.vm.IsBusy
                        focus: true
                        // Every key stroke reaches the view model, which clears a shown error.
                        onTextEdited: window.vm.Folder = text
                        Accessible.name: Texts.InstallFolder
                    }
                    QuietButton {
                        objectName: "ChangeButton"
                        text: Texts.Change
                        command: window.vm.ChangeFolderCommand
                    }
                }
                MutedText {
                    objectName: "IntroText"
                    text: Texts.SetupIntro
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                }
                MutedText {
                    objectName: "ShortcutsText"
                    text: Texts.SetupShortcuts
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                }
                MutedText {
                    objectName: "InstalledText"
                    visible: window.vm.InstalledText.length > 0
                    text: window.vm.InstalledText
                    font.pixelSize: 12
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                }
                PlainText {
                    objectName: "ErrorText"
                    visible: window.vm.ErrorText.length > 0
                    text: window.vm.ErrorText
                    color: Theme.Down
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                }
                Item {
                    Layout.fillHeight: true
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                MutedText {
                    objectName: "VersionText"
                    text: window.vm.VersionText
                    font.pixelSize: 12
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                }
                PrimaryButton {
                    id: installButton
                    objectName: "InstallButton"
                    text: window.vm.PrimaryLabel
                    command: window.vm.InstallCommand
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }
    }
}
