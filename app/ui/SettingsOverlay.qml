pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import WN6.Launcher

// The settings panel over the right edge of the main window, with the scrim that closes it.
// Not part of the window's first frame: the window builds it right after that frame, or at
// once when the panel is asked for first. The toolkit's Basic slider, switch, drop-down
// list and text box are loaded with it.
FocusLayer {
    id: overlay
    required property LauncherViewModel vm

    objectName: "SettingsOverlay"
    visible: overlay.vm.SettingsOpen
    // The popup lies on top and has the keyboard while it shows.
    keepsKeyboard: visible && !overlay.vm.PopupOpen

    Rectangle {
        objectName: "SettingsScrim"
        anchors.fill: parent
        color: Theme.Scrim
        MouseArea {
            anchors.fill: parent
            onPressed: (mouse) => {
                overlay.vm.SettingsOpen = false
                mouse.accepted = true
            }
        }
    }

    Rectangle {
        objectName: "SettingsPanel"
        anchors.right: parent.right
        width: 380
        height: parent.height
        color: Theme.Surface
        // Takes the pointer, so a press on the panel does not reach the scrim.
        MouseArea {
            anchors.fill: parent
        }
        Rectangle {
            width: 1
            height: parent.height
            color: Theme.Line
        }
        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: 28
            anchors.topMargin: 24
            anchors.rightMargin: 28
            anchors.bottomMargin: 24
            spacing: 0

            Item {
                Layout.fillWidth: true
                Layout.bottomMargin: 24
                implicitHeight: Math.max(settingsTitle.implicitHeight, 36)
                PlainText {
                    id: settingsTitle
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.Settings
                    font.family: Theme.Display
                    font.pixelSize: 22
                    font.weight: 300
                }
                IconButton {
                    objectName: "CloseSettingsButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "\ue711"
                    command: Commands.of(overlay.vm.ToggleSettingsCommand)
                    toolTipText: Texts.Close
                    Accessible.name: Texts.Close
                }
            }

            VerticalScroll {
                id: settingsScroll
                objectName: "SettingsScroll"
                Layout.fillWidth: true
                Layout.fillHeight: true
                ColumnLayout {
                    width: settingsScroll.availableWidth
                    spacing: 0
                    LabelText {
                        text: Texts.InstallFolder
                    }
                    PlainText {
                        objectName: "SettingsInstallRoot"
                        text: overlay.vm.InstallRoot
                        font.pixelSize: 13
                        wrapMode: Text.WrapAnywhere
                        Layout.fillWidth: true
                    }
                    QuietButton {
                        objectName: "SettingsChangeButton"
                        text: Texts.Change
                        Layout.topMargin: 10
                        Layout.bottomMargin: 24
                        command: Commands.of(overlay.vm.ChangeFolderCommand)
                    }
                    LabelText {
                        text: Texts.ParallelDownloads
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.bottomMargin: 24
                        spacing: 0
                        Slider {
                            id: slider
                            objectName: "ParallelDownloadsSlider"
                            handle: Rectangle {
                                x: slider.leftPadding + slider.visualPosition
                                   * (slider.availableWidth - width)
                                y: slider.topPadding + (slider.availableHeight - height) / 2
                                implicitWidth: 18
                                implicitHeight: 18
                                radius: 9
                                color: slider.pressed ? Theme.Muted : Theme.Ink
                                FocusFrame {
                                    visible: slider.visualFocus
                                    cornerRadius: 9
                                }
                            }
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            from: 1
                            to: 16
                            stepSize: 1
                            snapMode: Slider.SnapAlways
                            value: overlay.vm.ParallelDownloadsSlider
                            onMoved: overlay.vm.ParallelDownloadsSlider = value
                        }
                        PlainText {
                            objectName: "ParallelDownloadsText"
                            text: overlay.vm.ParallelDownloads
                            horizontalAlignment: Text.AlignRight
                            Layout.preferredWidth: 36
                            Layout.alignment: Qt.AlignVCenter
                        }
                    }
                    LabelText {
                        text: Texts.SpeedLimit
                    }
                    ThemedTextField {
                        id: speedBox
                        objectName: "SpeedLimitBox"
                        Layout.preferredWidth: 100
                        Layout.bottomMargin: 28
                        text: overlay.vm.SpeedLimitText
                        // Written when the box loses focus, not on every key stroke;
                        // then the box shows what the view model made of it.
                        onActiveFocusChanged: {
                            if (activeFocus)
                                return
                            overlay.vm.SpeedLimitText = text
                            text = Qt.binding(() => overlay.vm.SpeedLimitText)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        PlainText {
                            text: Texts.GfxToggle
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                        }
                        Switch {
                            id: gfxSwitch
                            objectName: "GfxSwitch"
                            indicator: Rectangle {
                                x: gfxSwitch.leftPadding
                                y: (gfxSwitch.height - height) / 2
                                implicitWidth: 40
                                implicitHeight: 20
                                radius: 10
                                color: gfxSwitch.checked ? Theme.Accent : Theme.Line
                                FocusFrame {
                                    visible: gfxSwitch.visualFocus
                                    cornerRadius: 10
                                }
                                Rectangle {
                                    x: gfxSwitch.checked ? parent.width - width - 3 : 3
                                    y: 3
                                    width: 14
                                    height: 14
                                    radius: 7
                                    color: gfxSwitch.checked ? Theme.AccentInk : Theme.Ink
                                }
                            }
                            Layout.leftMargin: 12
                            Layout.alignment: Qt.AlignVCenter
                            checked: overlay.vm.DxvkEnabled
                            enabled: overlay.vm.CanChangeDxvk
                            onToggled: overlay.vm.DxvkEnabled = checked
                            ToolTip.visible: hovered
                            ToolTip.text: Texts.GfxToggle
                        }
                    }
                    MutedText {
                        text: Texts.GfxHint
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                    }
                    PlainText {
                        objectName: "DxvkStatusText"
                        text: overlay.vm.DxvkStatusText
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 6
                    }
                    RowLayout {
                        Layout.topMargin: 6
                        spacing: 10
                        PlainText {
                            text: Texts.GfxModeLabel
                            font.pixelSize: 13
                            Layout.alignment: Qt.AlignVCenter
                        }
                        ComboBox {
                            objectName: "GfxModeList"
                            font.pixelSize: 13
                            // The choice under the pointer or the keyboard is drawn on the
                            // lighter surface, not on the accent that the window's
                            // highlighted text colour is made for: it takes the accent.
                            palette.highlightedText: Theme.Accent
                            Layout.minimumWidth: 140
                            model: overlay.vm.DxvkModeChoices
                            currentIndex: overlay.vm.DxvkModeIndex
                            enabled: overlay.vm.CanChangeDxvk
                            onActivated: (index) => overlay.vm.DxvkModeIndex = index
                        }
                        LinkButton {
                            Layout.alignment: Qt.AlignLeft | Qt.AlignVCenter
                            text: Texts.GfxRecheck
                            font.pixelSize: 13
                            command: Commands.of(overlay.vm.RecheckDxvkCommand)
                        }
                    }
                    MutedText {
                        objectName: "DxvkMessage"
                        visible: overlay.vm.DxvkMessage.length > 0
                        text: overlay.vm.DxvkMessage
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 18
                        Layout.bottomMargin: 20
                        implicitHeight: 1
                        color: Theme.Line
                    }
                    QuietButton {
                        objectName: "SettingsRepairButton"
                        text: Texts.Repair
                        command: Commands.of(overlay.vm.RepairCommand)
                    }
                    MutedText {
                        text: Texts.RepairHint
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        Layout.bottomMargin: 20
                    }
                    QuietButton {
                        text: Texts.OpenLogs
                        Layout.bottomMargin: 12
                        command: Commands.of(overlay.vm.OpenLogsCommand)
                    }
                    QuietButton {
                        text: Texts.CheckLauncherUpdate
                        command: Commands.of(overlay.vm.CheckLauncherUpdateCommand)
                    }
                    MutedText {
                        objectName: "SettingsMessage"
                        visible: overlay.vm.SettingsMessage.length > 0
                        text: overlay.vm.SettingsMessage
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                    }
                }
            }

            MutedText {
                objectName: "LauncherVersionText"
                text: overlay.vm.LauncherVersionText
                font.pixelSize: 12
                // Apart from the settings above, whose last row the scroll cuts.
                Layout.topMargin: 12
            }
        }
    }
}
