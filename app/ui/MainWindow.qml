pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import WN6.Launcher
import WN6.Launcher.News

// The launcher's main window over one view model: the main layout, the settings panel over
// the right edge and the important-news popup, in that order (later on top). Everything it
// shows is bound to the view model; fixed texts come from Texts, read once.
ApplicationWindow {
    id: window
    required property LauncherViewModel vm
    property bool simulated: false
    readonly property NewsItem reader: vm.Reader as NewsItem
    readonly property NewsItem popupItem: vm.Popup as NewsItem

    objectName: "MainWindow"
    title: simulated ? Texts.WindowTitleSimulated : Texts.WindowTitle
    width: 920
    height: 580
    minimumWidth: 760
    minimumHeight: 500
    color: Theme.Bg
    font.family: Theme.Text
    font.pixelSize: 14
    // The toolkit's own controls (slider, switch, drop-down list, tool tips) in the theme's
    // colours, the accent as the toolkit's accent colour.
    palette.window: Theme.Bg
    palette.windowText: Theme.Ink
    palette.base: Theme.SurfaceHi
    palette.alternateBase: Theme.Surface
    palette.text: Theme.Ink
    palette.button: Theme.SurfaceHi
    palette.buttonText: Theme.Ink
    palette.brightText: Theme.Ink
    palette.highlight: Theme.SystemAccentColor
    palette.highlightedText: Theme.AccentInk
    palette.light: Theme.SurfaceHi
    palette.midlight: Theme.Line
    palette.mid: Theme.Line
    palette.dark: Theme.SystemAccentColorDark1
    palette.shadow: Theme.Bg
    palette.toolTipBase: Theme.SurfaceHi
    palette.toolTipText: Theme.Ink
    palette.placeholderText: Theme.Muted

    // Enter runs the primary command, unless the focused control takes Enter itself (a
    // focused button runs its own command); the key reaches this handler only then.
    function onEnter(): void {
        if (primaryButton.enabled)
            primaryButton.clicked()
    }

    // Escape closes the settings panel, else the reader unless the popup shows. The key is
    // taken only when it closed something: the window's controller (MainWindow) applies the
    // same rule to an Escape nobody took, and one Escape closes one layer.
    function onEscape(event: KeyEvent): void {
        event.accepted = false
        if (vm.SettingsOpen) {
            vm.SettingsOpen = false
            event.accepted = true
        } else if (vm.ReaderOpen && !vm.PopupOpen) {
            const close = Commands.of(vm.CloseReaderCommand)
            if (close !== null)
                close.execute(undefined)
            event.accepted = true
        }
    }

    Item {
        id: root
        objectName: "Root"
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: window.onEnter()
        Keys.onEnterPressed: window.onEnter()
        Keys.onEscapePressed: (event) => window.onEscape(event)

        // Layer 1: the main layout.
        ColumnLayout {
            objectName: "MainLayout"
            anchors.fill: parent
            anchors.leftMargin: 40
            anchors.topMargin: 30
            anchors.rightMargin: 40
            anchors.bottomMargin: 28
            spacing: 0

            // Header: logo, status pill, settings button.
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Image {
                    objectName: "Logo"
                    source: "assets/hwn6-logo.png"
                    Layout.alignment: Qt.AlignTop | Qt.AlignLeft
                    Layout.preferredHeight: 64
                    Layout.preferredWidth: 64 * sourceSize.width / Math.max(1, sourceSize.height)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    Accessible.name: Texts.AppName
                }
                Item {
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.alignment: Qt.AlignTop
                    spacing: 0
                    Rectangle {
                        objectName: "StatusPill"
                        color: Theme.Surface
                        border.color: Theme.Line
                        border.width: 1
                        radius: 16
                        Layout.alignment: Qt.AlignVCenter
                        implicitWidth: statusRow.implicitWidth + 24
                        implicitHeight: statusRow.implicitHeight + 12
                        RowLayout {
                            id: statusRow
                            anchors.centerIn: parent
                            spacing: 0
                            StatusDot {
                                objectName: "StatusDot"
                                online: window.vm.IsOnline
                                down: window.vm.IsDown
                                Layout.alignment: Qt.AlignVCenter
                                Layout.rightMargin: 8
                            }
                            PlainText {
                                objectName: "StatusText"
                                text: window.vm.StatusText
                                font.pixelSize: 13
                            }
                        }
                    }
                    IconButton {
                        objectName: "SettingsButton"
                        text: "\ue713"
                        command: Commands.of(window.vm.ToggleSettingsCommand)
                        toolTipText: Texts.Settings
                        Accessible.name: Texts.Settings
                        Layout.leftMargin: 10
                    }
                }
            }

            // Middle: news column, gap, game card.
            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 32
                Layout.bottomMargin: 24
                spacing: 36

                // The news column: its top part stacked by a positioner, which follows the
                // height of a wrapping notice at once; the list or the reader below it.
                Item {
                    objectName: "NewsColumn"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumWidth: 0

                    Column {
                        id: newsTop
                        width: parent.width
                        spacing: 0
                        LabelText {
                            text: Texts.News
                        }
                        NoticeBar {
                            objectName: "MaintenanceBar"
                            visible: window.vm.MaintenanceText.length > 0
                            width: parent.width
                            PlainText {
                                objectName: "MaintenanceText"
                                width: parent.width
                                text: window.vm.MaintenanceText
                                wrapMode: Text.Wrap
                            }
                        }
                        NoticeBar {
                            objectName: "GfxHintBar"
                            visible: window.vm.GfxHintVisible
                            width: parent.width
                            PlainText {
                                width: parent.width
                                text: Texts.GfxDriverOld
                                wrapMode: Text.Wrap
                            }
                            Row {
                                topPadding: 4
                                spacing: 16
                                LinkButton {
                                    text: Texts.Settings
                                    font.pixelSize: 13
                                    command: Commands.of(window.vm.OpenSettingsCommand)
                                }
                                LinkButton {
                                    text: Texts.Dismiss
                                    font.pixelSize: 13
                                    command: Commands.of(window.vm.DismissAmdHintCommand)
                                }
                            }
                        }
                        Row {
                            objectName: "NewsTabs"
                            visible: window.vm.HasNews
                            bottomPadding: 12
                            spacing: 4
                            Repeater {
                                model: window.vm.NewsTabs
                                delegate: NewsTabButton {
                                    required property NewsTab modelData
                                    objectName: "NewsTab_" + modelData.key
                                    text: modelData.label
                                    on: modelData.selected
                                    hasUnread: modelData.hasUnread
                                    Accessible.name: modelData.label
                                    command: Commands.of(window.vm.SelectNewsTabCommand)
                                    parameter: modelData
                                }
                            }
                        }
                        MutedText {
                            objectName: "NoNewsText"
                            visible: !window.vm.HasNews
                            text: Texts.NoNews
                        }
                        MutedText {
                            objectName: "NewsNoneInTabText"
                            visible: window.vm.NewsTabEmpty
                            text: Texts.NewsNoneInTab
                        }
                    }
                    Item {
                        anchors.top: newsTop.bottom
                        anchors.bottom: parent.bottom
                        width: parent.width

                        VerticalScroll {
                            id: newsList
                            objectName: "NewsList"
                            anchors.fill: parent
                            visible: window.vm.ListOpen
                            ColumnLayout {
                                width: newsList.availableWidth
                                spacing: 14
                                Repeater {
                                    model: window.vm.News
                                    delegate: NewsCard {
                                        required property NewsItem modelData
                                        item: modelData
                                        Layout.fillWidth: true
                                        command: Commands.of(window.vm.OpenNewsCommand)
                                        parameter: modelData
                                    }
                                }
                            }
                        }

                        VerticalScroll {
                            id: readerView
                            objectName: "NewsReader"
                            anchors.fill: parent
                            visible: window.vm.ReaderOpen
                            ColumnLayout {
                                width: readerView.availableWidth - 8
                                spacing: 6
                                LinkButton {
                                    objectName: "NewsBackButton"
                                    text: Texts.NewsBack
                                    font.pixelSize: 13
                                    command: Commands.of(window.vm.CloseReaderCommand)
                                }
                                RowLayout {
                                    Layout.topMargin: 4
                                    spacing: 8
                                    CategoryText {
                                        objectName: "ReaderCategory"
                                        text: window.reader ? window.reader.categoryLabel : ""
                                        notice: window.reader ? window.reader.isNotice : false
                                        event: window.reader ? window.reader.isEvent : false
                                        update: window.reader ? window.reader.isUpdate : false
                                    }
                                    MutedText {
                                        text: window.reader ? window.reader.date : ""
                                        font.pixelSize: 12
                                    }
                                }
                                PlainText {
                                    objectName: "ReaderTitle"
                                    text: window.reader ? window.reader.title : ""
                                    font.family: Theme.Display
                                    font.pixelSize: 22
                                    font.weight: 300
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                PlainText {
                                    visible: window.reader ? window.reader.hasEvent : false
                                    text: window.reader ? window.reader.eventText : ""
                                    font.pixelSize: 13
                                    color: Theme.Accent
                                }
                                NewsPicture {
                                    objectName: "ReaderPicture"
                                    visible: window.vm.HasReaderImage
                                    data: window.vm.ReaderImage
                                    Layout.maximumHeight: 150
                                    Layout.topMargin: 4
                                    Layout.bottomMargin: 4
                                }
                                NewsBody {
                                    objectName: "ReaderBody"
                                    blocks: window.vm.ReaderBlocks
                                    linkCommand: window.vm.OpenLinkCommand
                                    Layout.fillWidth: true
                                }
                                LinkButton {
                                    objectName: "ReadMoreButton"
                                    visible: window.reader ? window.reader.hasUrl : false
                                    text: Texts.NewsReadMore
                                    font.pixelSize: 13
                                    Layout.topMargin: 6
                                    toolTipText: window.reader ? window.reader.url : ""
                                    command: Commands.of(window.vm.ReadMoreCommand)
                                }
                            }
                        }
                    }
                }

                // Game card.
                Rectangle {
                    objectName: "GameCard"
                    Layout.preferredWidth: 300
                    Layout.alignment: Qt.AlignTop
                    color: Theme.Surface
                    border.color: Theme.Line
                    border.width: 1
                    radius: 12
                    implicitHeight: gameColumn.implicitHeight + 40
                    ColumnLayout {
                        id: gameColumn
                        x: 22
                        y: 20
                        width: parent.width - 44
                        spacing: 0
                        LabelText {
                            text: Texts.Game
                        }
                        PlainText {
                            objectName: "InstalledText"
                            text: window.vm.InstalledText
                            font.pixelSize: 15
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                        }
                        MutedText {
                            objectName: "InstallRootText"
                            text: window.vm.InstallRoot
                            font.pixelSize: 12
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                            Layout.topMargin: 6
                            HoverHandler {
                                id: rootHover
                            }
                            ToolTip.visible: rootHover.hovered
                            ToolTip.text: window.vm.InstallRoot
                        }
                        LinkButton {
                            objectName: "GameChangeButton"
                            visible: window.vm.IsFirstRun
                            text: Texts.Change
                            font.pixelSize: 13
                            Layout.topMargin: 6
                            command: Commands.of(window.vm.ChangeFolderCommand)
                        }
                    }
                }
            }

            // Footer: state, progress, links; the primary button.
            RowLayout {
                Layout.fillWidth: true
                spacing: 36
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    Layout.minimumWidth: 0
                    spacing: 0
                    StateLine {
                        objectName: "StateLine"
                        text: window.vm.StateText
                        error: window.vm.IsError
                        Layout.fillWidth: true
                    }
                    ThinProgressBar {
                        objectName: "ProgressBar"
                        visible: window.vm.ProgressVisible
                        value: window.vm.Progress
                        Layout.fillWidth: true
                        Layout.topMargin: 10
                    }
                    MutedText {
                        objectName: "ProgressDetail"
                        visible: window.vm.ProgressDetail.length > 0
                        text: window.vm.ProgressDetail
                        font.pixelSize: 13
                        Layout.topMargin: 8
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                    }
                    MutedText {
                        objectName: "ErrorCode"
                        visible: window.vm.ErrorCode.length > 0
                        text: window.vm.ErrorCode
                        font.pixelSize: 12
                        Layout.topMargin: 6
                    }
                    RowLayout {
                        objectName: "CommunityRow"
                        visible: window.vm.HasCommunity
                        Layout.topMargin: 8
                        spacing: 0
                        MutedText {
                            text: Texts.Community
                            font.pixelSize: 13
                            Layout.alignment: Qt.AlignVCenter
                        }
                        Repeater {
                            model: window.vm.CommunityLinks
                            delegate: LinkButton {
                                required property communityLinkItem modelData
                                text: modelData.label
                                font.pixelSize: 13
                                Layout.leftMargin: 8
                                command: Commands.of(window.vm.OpenCommunityCommand)
                                parameter: modelData
                            }
                        }
                    }
                    RowLayout {
                        objectName: "LinksRow"
                        Layout.topMargin: 8
                        spacing: 0
                        LinkButton {
                            objectName: "WebsiteButton"
                            text: Texts.Website
                            font.pixelSize: 13
                            toolTipText: window.vm.WebsiteUrl
                            command: Commands.of(window.vm.OpenWebsiteCommand)
                        }
                        LinkButton {
                            objectName: "SupportButton"
                            visible: window.vm.HasSupport
                            text: Texts.Support
                            font.pixelSize: 13
                            Layout.leftMargin: 12
                            toolTipText: window.vm.SupportUrl
                            command: Commands.of(window.vm.OpenSupportCommand)
                        }
                        MutedText {
                            objectName: "SupportNote"
                            visible: window.vm.SupportNote.length > 0
                            text: window.vm.SupportNote
                            font.pixelSize: 13
                            elide: Text.ElideRight
                            Layout.leftMargin: 10
                            Layout.maximumWidth: 380
                            Layout.alignment: Qt.AlignVCenter
                        }
                    }
                    RowLayout {
                        objectName: "NewerLauncherRow"
                        visible: window.vm.NewerLauncherText.length > 0
                        Layout.topMargin: 8
                        spacing: 0
                        MutedText {
                            text: window.vm.NewerLauncherText
                            font.pixelSize: 13
                            Layout.alignment: Qt.AlignVCenter
                        }
                        LinkButton {
                            text: Texts.UpdateLauncherNow
                            font.pixelSize: 13
                            Layout.leftMargin: 8
                            command: Commands.of(window.vm.CheckLauncherUpdateCommand)
                        }
                    }
                    RowLayout {
                        objectName: "CrashHintRow"
                        visible: window.vm.CrashHint.length > 0
                        Layout.topMargin: 8
                        spacing: 0
                        MutedText {
                            text: window.vm.CrashHint
                            font.pixelSize: 13
                        }
                        LinkButton {
                            text: Texts.Repair
                            font.pixelSize: 13
                            Layout.leftMargin: 8
                            command: Commands.of(window.vm.RepairCommand)
                        }
                    }
                }
                PrimaryButton {
                    id: primaryButton
                    objectName: "PrimaryButton"
                    text: window.vm.PrimaryLabel
                    command: Commands.of(window.vm.PrimaryCommand)
                    Layout.alignment: Qt.AlignVCenter
                }
            }
        }

        // Layer 2: the settings panel over the right edge.
        Item {
            objectName: "SettingsOverlay"
            anchors.fill: parent
            visible: window.vm.SettingsOpen

            Rectangle {
                objectName: "SettingsScrim"
                anchors.fill: parent
                color: Theme.Scrim
                MouseArea {
                    anchors.fill: parent
                    onPressed: (mouse) => {
                        window.vm.SettingsOpen = false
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
                            command: Commands.of(window.vm.ToggleSettingsCommand)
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
                                text: window.vm.InstallRoot
                                font.pixelSize: 13
                                wrapMode: Text.WrapAnywhere
                                Layout.fillWidth: true
                            }
                            QuietButton {
                                objectName: "SettingsChangeButton"
                                text: Texts.Change
                                Layout.topMargin: 10
                                Layout.bottomMargin: 24
                                command: Commands.of(window.vm.ChangeFolderCommand)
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
                                    }
                                    Layout.fillWidth: true
                                    Layout.alignment: Qt.AlignVCenter
                                    from: 1
                                    to: 16
                                    stepSize: 1
                                    snapMode: Slider.SnapAlways
                                    value: window.vm.ParallelDownloadsSlider
                                    onMoved: window.vm.ParallelDownloadsSlider = value
                                }
                                PlainText {
                                    objectName: "ParallelDownloadsText"
                                    text: window.vm.ParallelDownloads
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
                                text: window.vm.SpeedLimitText
                                // Written when the box loses focus, not on every key stroke;
                                // then the box shows what the view model made of it.
                                onActiveFocusChanged: {
                                    if (activeFocus)
                                        return
                                    window.vm.SpeedLimitText = text
                                    text = Qt.binding(() => window.vm.SpeedLimitText)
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
                                    checked: window.vm.DxvkEnabled
                                    enabled: window.vm.CanChangeDxvk
                                    onToggled: window.vm.DxvkEnabled = checked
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
                                text: window.vm.DxvkStatusText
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
                                    Layout.minimumWidth: 140
                                    model: window.vm.DxvkModeChoices
                                    currentIndex: window.vm.DxvkModeIndex
                                    enabled: window.vm.CanChangeDxvk
                                    onActivated: (index) => window.vm.DxvkModeIndex = index
                                }
                                LinkButton {
                                    text: Texts.GfxRecheck
                                    font.pixelSize: 13
                                    command: Commands.of(window.vm.RecheckDxvkCommand)
                                }
                            }
                            MutedText {
                                visible: window.vm.DxvkMessage.length > 0
                                text: window.vm.DxvkMessage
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
                                command: Commands.of(window.vm.RepairCommand)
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
                                command: Commands.of(window.vm.OpenLogsCommand)
                            }
                            QuietButton {
                                text: Texts.CheckLauncherUpdate
                                command: Commands.of(window.vm.CheckLauncherUpdateCommand)
                            }
                            MutedText {
                                objectName: "SettingsMessage"
                                visible: window.vm.SettingsMessage.length > 0
                                text: window.vm.SettingsMessage
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                                Layout.topMargin: 8
                            }
                        }
                    }

                    MutedText {
                        objectName: "LauncherVersionText"
                        text: window.vm.LauncherVersionText
                        font.pixelSize: 12
                        // Apart from the settings above, whose last row the scroll cuts.
                        Layout.topMargin: 12
                    }
                }
            }
        }

        // Layer 3: the important-news popup; a press beside it does nothing.
        Item {
            objectName: "NewsPopup"
            anchors.fill: parent
            visible: window.vm.PopupOpen

            Rectangle {
                anchors.fill: parent
                color: Theme.Scrim
                MouseArea {
                    anchors.fill: parent
                }
            }

            Rectangle {
                objectName: "NewsPopupPanel"
                anchors.centerIn: parent
                width: 480
                height: Math.min(440, popupColumn.implicitHeight + 44)
                color: Theme.Surface
                border.color: Theme.Line
                border.width: 1
                radius: 12
                ColumnLayout {
                    id: popupColumn
                    anchors.fill: parent
                    anchors.leftMargin: 26
                    anchors.topMargin: 22
                    anchors.rightMargin: 26
                    anchors.bottomMargin: 22
                    spacing: 0
                    LabelText {
                        text: Texts.NewsImportantTitle
                        color: Theme.Accent
                    }
                    PlainText {
                        objectName: "PopupTitle"
                        text: window.popupItem ? window.popupItem.title : ""
                        font.family: Theme.Display
                        font.pixelSize: 22
                        font.weight: 300
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                        Layout.bottomMargin: 12
                    }
                    VerticalScroll {
                        id: popupScroll
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        Layout.preferredHeight: popupBody.implicitHeight
                        NewsBody {
                            id: popupBody
                            objectName: "PopupBody"
                            width: popupScroll.availableWidth
                            blocks: window.vm.PopupBlocks
                            linkCommand: window.vm.OpenLinkCommand
                        }
                    }
                    QuietButton {
                        objectName: "NewsGotItButton"
                        text: Texts.NewsGotIt
                        Layout.alignment: Qt.AlignRight
                        Layout.topMargin: 16
                        command: Commands.of(window.vm.DismissPopupCommand)
                    }
                }
            }
        }
    }
}
