import QtQuick
import QtQuick.Templates as T

// A scroll viewer that scrolls up and down only. Its bar stays in sight while the content is
// taller than the view: a bar that shows only during a scroll left a panel cut off at its
// bottom edge looking finished, with no hint that more lay below. The bar is the toolkit's
// Basic one (size, colours, fade), built on its template here.
T.ScrollView {
    id: control
    clip: true
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    contentWidth: availableWidth
    // The bar draws over the view's right edge: the content keeps clear of it.
    rightPadding: overflows ? bar.width + 6 : 0

    // A view not laid out yet has size 0: no bar, or it would show and fade out again.
    readonly property bool overflows: bar.size > 0 && bar.size < 1

    // Tab does not scroll: a control in the view that the keyboard reaches is scrolled into
    // sight, with its focus frame. Held by a property: as a child it would count as content,
    // and the view sizes its content by itself only while that is a single item.
    readonly property Connections focusWatch: Connections {
        target: control.Window.window
        enabled: control.visible
        function onActiveFocusItemChanged(): void {
            control.reveal(control.Window.window.activeFocusItem)
        }
    }

    function reveal(item: Item): void {
        const flick = control.contentItem as Flickable
        if (!item || !flick)
            return
        let inside = false
        for (let up = item.parent; up && !inside; up = up.parent)
            inside = up === flick.contentItem
        if (!inside)
            return
        const margin = 4
        const top = item.mapToItem(flick.contentItem, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        const end = Math.max(0, flick.contentHeight - flick.height)
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(end, Math.min(top, bottom - flick.height))
    }

    // The keys that scroll a page (arrows, page keys, Home, End), for the keyboard of a control
    // inside the view that leaves them alone, or of one beside it that hands them on (the
    // popup's button). Any other key goes on unaccepted.
    Keys.onPressed: (event) => control.scrollByKey(event)

    function scrollByKey(event: KeyEvent): void {
        event.accepted = false
        const flick = control.contentItem as Flickable
        if (!flick || !control.overflows || (event.modifiers & ~Qt.KeypadModifier) !== 0)
            return
        const line = 40
        const page = Math.max(line, flick.height - line)
        const end = Math.max(0, flick.contentHeight - flick.height)
        let y = flick.contentY
        if (event.key === Qt.Key_Down)
            y += line
        else if (event.key === Qt.Key_Up)
            y -= line
        else if (event.key === Qt.Key_PageDown)
            y += page
        else if (event.key === Qt.Key_PageUp)
            y -= page
        else if (event.key === Qt.Key_End)
            y = end
        else if (event.key === Qt.Key_Home)
            y = 0
        else
            return
        event.accepted = true
        flick.contentY = Math.max(0, Math.min(end, y))
    }

    T.ScrollBar.vertical: T.ScrollBar {
        id: bar
        parent: control
        x: control.mirrored ? 0 : control.width - width
        y: control.topPadding
        height: control.availableHeight
        implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                                implicitContentWidth + leftPadding + rightPadding)
        implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                                 implicitContentHeight + topPadding + bottomPadding)
        padding: 2
        policy: control.overflows ? T.ScrollBar.AlwaysOn : T.ScrollBar.AsNeeded
        minimumSize: width / height

        contentItem: Rectangle {
            objectName: "ScrollThumb"
            implicitWidth: bar.interactive ? 6 : 2
            implicitHeight: bar.interactive ? 6 : 2
            radius: width / 2
            color: bar.pressed ? bar.palette.dark : bar.palette.mid
            opacity: 0.0

            // The bar shows while the content overflows, and fades out only after a scroll.
            // The first layout of a view passes through sizes the view never shows (its height
            // grows from 0 while its content is already complete), so the content can count as
            // overflowing for a moment no frame ever draws: leaving that state must not fade,
            // or every view would flash its bar for the fade's length when it first appears.
            states: [
                State {
                    name: "overflowing"
                    when: bar.policy === T.ScrollBar.AlwaysOn
                    PropertyChanges {
                        bar.contentItem.opacity: 0.75
                    }
                },
                State {
                    name: "scrolling"
                    when: bar.active && bar.size < 1.0
                    PropertyChanges {
                        bar.contentItem.opacity: 0.75
                    }
                }
            ]
            transitions: Transition {
                from: "scrolling"
                to: ""
                SequentialAnimation {
                    PauseAnimation {
                        duration: 450
                    }
                    NumberAnimation {
                        target: bar.contentItem
                        duration: 200
                        property: "opacity"
                        to: 0.0
                    }
                }
            }
        }
    }
}
