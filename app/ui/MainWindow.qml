pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import WN6.Launcher

// The launcher's main window over one view model: the main layout, the settings panel over
// the right edge and the important-news popup, in that order (later on top). Everything it
// shows is bound to the view model; fixed texts come from Texts, read once.
//
// The first frame shows the main layout only, so it is built on the toolkit's templates and
// plain Qt Quick items. The settings panel, the news reader and the popup are hidden then;
// they are built once, right after the first frame (or at once when one of them is asked
// for first), so their controls and the Basic style they use cost the first frame nothing.
T.ApplicationWindow {
    id: window
    required property LauncherViewModel vm
    property bool simulated: false
    // The hidden layers exist (built once, kept).
    property bool layersBuilt: false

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

    // The hidden layers (reader, settings panel, popup), built once: right after the first
    // frame has reached the screen, outside its delivery, or at once when one is asked for
    // before that.
    function buildLayers(): void {
        if (layersBuilt)
            return
        layersBuilt = true
        // Each over the view model, with where it hands the keyboard back to.
        const layer = {
            "vm": window.vm,
            "keyboardHome": root
        }
        readerLoader.setSource("NewsReaderView.qml", layer)
        settingsLoader.setSource("SettingsOverlay.qml", layer)
        popupLoader.setSource("NewsPopupLayer.qml", layer)
    }

    onFrameSwapped: if (!layersBuilt)
                        layersTimer.start()

    Timer {
        id: layersTimer
        interval: 0
        onTriggered: window.buildLayers()
    }

    readonly property bool layerAskedFor: vm.SettingsOpen || vm.ReaderOpen || vm.PopupOpen
    onLayerAskedForChanged: if (layerAskedFor)
                                buildLayers()
    Component.onCompleted: if (layerAskedFor)
                               buildLayers()

    Item {
        id: root
        objectName: "Root"
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: window.onEnter()
        Keys.onEnterPressed: window.onEnter()
        Keys.onEscapePressed: (event) => window.onEscape(event)

        // Layer 1: the main layout: the header at the top, the footer at the bottom, the news
        // column and the game card between them. Placed by anchors and positioners: the first
        // frame loads no layout module. Rows centre their items vertically, on whole pixels.
        Item {
            objectName: "MainLayout"
            anchors.fill: parent
            anchors.leftMargin: 40
            anchors.topMargin: 30
            anchors.rightMargin: 40
            anchors.bottomMargin: 28

            // Header: logo, status pill, settings button.
            Item {
                id: header
                width: parent.width
                height: Math.max(logo.height, headerEnd.height)
                Image {
                    id: logo
                    objectName: "Logo"
                    source: "assets/hwn6-logo.png"
                    height: 64
                    width: Math.ceil(64 * sourceSize.width / Math.max(1, sourceSize.height))
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    mipmap: true
                    Accessible.name: Texts.AppName
                }
                Row {
                    id: headerEnd
                    anchors.right: parent.right
                    spacing: 10
                    // Sizes on whole pixels, as the text's own width is not.
                    Rectangle {
                        objectName: "StatusPill"
                        y: Math.round((headerEnd.height - height) / 2)
                        color: Theme.Surface
                        border.color: Theme.Line
                        border.width: 1
                        radius: 16
                        width: 8 + 8 + Math.ceil(statusText.implicitWidth) + 24
                        height: Math.ceil(statusRow.height) + 12
                        Row {
                            id: statusRow
                            x: 12
                            y: 6
                            spacing: 8
                            StatusDot {
                                objectName: "StatusDot"
                                y: Math.round((statusRow.height - height) / 2)
                                online: window.vm.IsOnline
                                down: window.vm.IsDown
                            }
                            PlainText {
                                id: statusText
                                objectName: "StatusText"
                                text: window.vm.StatusText
                                font.pixelSize: 13
                            }
                        }
                    }
                    IconButton {
                        objectName: "SettingsButton"
                        y: Math.round((headerEnd.height - height) / 2)
                        text: "\ue713"
                        command: Commands.of(window.vm.ToggleSettingsCommand)
                        toolTipText: Texts.Settings
                        Accessible.name: Texts.Settings
                    }
                }
            }

            // Middle: news column, gap, game card.
            Item {
                anchors.top: header.bottom
                anchors.topMargin: 32
                anchors.bottom: footer.top
                anchors.bottomMargin: 24
                width: parent.width

                // The news column: its top part stacked by a positioner, which follows the
                // height of a wrapping notice at once; the list or the reader below it.
                Item {
                    objectName: "NewsColumn"
                    width: Math.max(0, parent.width - 36 - gameCard.width)
                    height: parent.height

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
                            // The tabs show only with news, which the first frame never has:
                            // they are made when the news comes.
                            Repeater {
                                model: window.vm.HasNews ? window.vm.NewsTabs : []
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
                            Column {
                                id: newsCards
                                width: newsList.availableWidth
                                spacing: 14
                                Repeater {
                                    model: window.vm.News
                                    delegate: NewsCard {
                                        required property NewsItem modelData
                                        item: modelData
                                        width: newsCards.width
                                        command: Commands.of(window.vm.OpenNewsCommand)
                                        parameter: modelData
                                    }
                                }
                            }
                        }

                        Loader {
                            id: readerLoader
                            objectName: "NewsReaderLoader"
                            anchors.fill: parent
                        }
                    }
                }

                // Game card.
                Rectangle {
                    id: gameCard
                    objectName: "GameCard"
                    anchors.right: parent.right
                    width: 300
                    height: gameColumn.height + 40
                    color: Theme.Surface
                    border.color: Theme.Line
                    border.width: 1
                    radius: 12
                    Column {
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
                            width: parent.width
                            elide: Text.ElideRight
                        }
                        // 6 pixels below the version; the path's tool tip shows over the path only.
                        Item {
                            width: parent.width
                            height: installRoot.height + 6
                            MutedText {
                                id: installRoot
                                objectName: "InstallRootText"
                                y: 6
                                width: parent.width
                                text: window.vm.InstallRoot
                                font.pixelSize: 12
                                elide: Text.ElideRight
                                HoverHandler {
                                    id: rootHover
                                }
                                PlainToolTip {
                                    shown: rootHover.hovered
                                    text: window.vm.InstallRoot
                                }
                            }
                        }
                        Item {
                            visible: window.vm.IsFirstRun
                            width: gameChange.width
                            height: gameChange.height + 6
                            LinkButton {
                                id: gameChange
                                objectName: "GameChangeButton"
                                y: 6
                                text: Texts.Change
                                font.pixelSize: 13
                                command: Commands.of(window.vm.ChangeFolderCommand)
                            }
                        }
                    }
                }
            }

            // Footer: state, progress, links; the primary button. The rows' texts and links take
            // whole-pixel widths, so that what follows them starts on a whole pixel.
            Item {
                id: footer
                anchors.bottom: parent.bottom
                width: parent.width
                height: Math.max(footerText.height, primaryButton.height)
                Column {
                    id: footerText
                    y: Math.round((footer.height - height) / 2)
                    width: Math.max(0, parent.width - 36 - primaryButton.width)
                    spacing: 0
                    StateLine {
                        objectName: "StateLine"
                        text: window.vm.StateText
                        error: window.vm.IsError
                        width: parent.width
                    }
                    Item {
                        visible: window.vm.ProgressVisible
                        width: parent.width
                        height: progressBar.height + 10
                        ThinProgressBar {
                            id: progressBar
                            objectName: "ProgressBar"
                            y: 10
                            width: parent.width
                            value: window.vm.Progress
                        }
                    }
                    MutedText {
                        objectName: "ProgressDetail"
                        visible: window.vm.ProgressDetail.length > 0
                        text: window.vm.ProgressDetail
                        font.pixelSize: 13
                        topPadding: 8
                        width: parent.width
                        wrapMode: Text.Wrap
                    }
                    MutedText {
                        objectName: "ErrorCode"
                        visible: window.vm.ErrorCode.length > 0
                        text: window.vm.ErrorCode
                        font.pixelSize: 12
                        topPadding: 6
                    }
                    Row {
                        objectName: "CommunityRow"
                        visible: window.vm.HasCommunity
                        topPadding: 8
                        spacing: 8
                        MutedText {
                            width: Math.ceil(implicitWidth)
                            text: Texts.Community
                            font.pixelSize: 13
                        }
                        Repeater {
                            model: window.vm.CommunityLinks
                            delegate: LinkButton {
                                required property communityLinkItem modelData
                                width: Math.ceil(implicitWidth)
                                text: modelData.label
                                font.pixelSize: 13
                                command: Commands.of(window.vm.OpenCommunityCommand)
                                parameter: modelData
                            }
                        }
                    }
                    Row {
                        objectName: "LinksRow"
                        topPadding: 8
                        spacing: 0
                        LinkButton {
                            objectName: "WebsiteButton"
                            width: Math.ceil(implicitWidth)
                            text: Texts.Website
                            font.pixelSize: 13
                            toolTipText: window.vm.WebsiteUrl
                            command: Commands.of(window.vm.OpenWebsiteCommand)
                        }
                        Item {
                            visible: window.vm.HasSupport
                            width: supportButton.width + 12
                            height: supportButton.height
                            LinkButton {
                                id: supportButton
                                objectName: "SupportButton"
                                width: Math.ceil(implicitWidth)
                                x: 12
                                text: Texts.Support
                                font.pixelSize: 13
                                toolTipText: window.vm.SupportUrl
                                command: Commands.of(window.vm.OpenSupportCommand)
                            }
                        }
                        MutedText {
                            objectName: "SupportNote"
                            visible: window.vm.SupportNote.length > 0
                            text: window.vm.SupportNote
                            font.pixelSize: 13
                            elide: Text.ElideRight
                            // 10 pixels from the links; the text itself at most 380 wide, and
                            // never past the column, which ends before the primary button.
                            leftPadding: 10
                            width: Math.max(0, Math.min(leftPadding + Math.min(Math.ceil(implicitWidth - leftPadding), 380),
                                                        footerText.width - x))
                        }
                    }
                    Row {
                        objectName: "NewerLauncherRow"
                        visible: window.vm.NewerLauncherText.length > 0
                        topPadding: 8
                        spacing: 8
                        MutedText {
                            width: Math.ceil(implicitWidth)
                            text: window.vm.NewerLauncherText
                            font.pixelSize: 13
                        }
                        LinkButton {
                            width: Math.ceil(implicitWidth)
                            text: Texts.UpdateLauncherNow
                            font.pixelSize: 13
                            command: Commands.of(window.vm.CheckLauncherUpdateCommand)
                        }
                    }
                    // The hint wraps within the column, as the state line does; its link follows
                    // on the same line when there is room, else on the next.
                    Flow {
                        objectName: "CrashHintRow"
                        visible: window.vm.CrashHint.length > 0
                        width: parent.width
                        topPadding: 8
                        spacing: 8
                        MutedText {
                            objectName: "CrashHintText"
                            width: Math.min(Math.ceil(implicitWidth), parent.width)
                            text: window.vm.CrashHint
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                        }
                        LinkButton {
                            objectName: "CrashHintRepairButton"
                            width: Math.ceil(implicitWidth)
                            text: Texts.Repair
                            font.pixelSize: 13
                            command: Commands.of(window.vm.RepairCommand)
                        }
                    }
                }
                PrimaryButton {
                    id: primaryButton
                    objectName: "PrimaryButton"
                    anchors.right: parent.right
                    y: Math.round((footer.height - height) / 2)
                    text: window.vm.PrimaryLabel
                    command: Commands.of(window.vm.PrimaryCommand)
                }
            }
        }

        // Layer 2: the settings panel over the right edge.
        Loader {
            id: settingsLoader
            objectName: "SettingsLoader"
            anchors.fill: parent
        }

        // Layer 3: the important-news popup; a press beside it does nothing.
        Loader {
            id: popupLoader
            objectName: "NewsPopupLoader"
            anchors.fill: parent
        }
    }
}
