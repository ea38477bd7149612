import QtQuick
import QtQuick.Templates as T

// A layer over the window that keeps the keyboard while it shows. Its scrim takes the
// pointer from the layers beneath, so the keyboard must not lead there either: Tab would
// focus a control the player cannot reach, and Enter would then run that control's command.
//
// On showing, the layer takes the keyboard (`firstFocus` when set, else the layer itself, so
// that the next Tab reaches its first control). While it keeps the keyboard, focus that
// leaves it comes back: past its last control Tab leads to its first, before its first
// Backtab leads to its last. On hiding, it hands the keyboard back to where it was, or to
// `keyboardHome` when that no longer shows.
FocusScope {
    id: layer
    required property Item keyboardHome
    property Item firstFocus: null
    // A layer under another that keeps the keyboard leaves it to that one.
    property bool keepsKeyboard: visible

    property bool hasKeyboard: false
    property Item focusBefore: null
    property Item lastInside: null

    onKeepsKeyboardChanged: if (keepsKeyboard)
                                layer.takeKeyboard()
    onVisibleChanged: if (!visible)
                          layer.giveBackKeyboard()
    Component.onCompleted: if (keepsKeyboard)
                               layer.takeKeyboard()

    Connections {
        target: layer.Window.window
        enabled: layer.keepsKeyboard
        function onActiveFocusItemChanged(): void {
            layer.keepFocus()
        }
    }

    function takeKeyboard(): void {
        const current = layer.Window.window ? layer.Window.window.activeFocusItem : null
        if (current && layer.holds(current))
            return // handed back to the layer by one that lay over it
        // Not a control of a layer that has just hidden.
        if (current && current.visible)
            layer.focusBefore = current
        layer.hasKeyboard = true
        if (layer.firstFocus)
            layer.firstFocus.forceActiveFocus(Qt.TabFocusReason)
        else
            layer.forceActiveFocus(Qt.OtherFocusReason)
    }

    function giveBackKeyboard(): void {
        if (!layer.hasKeyboard)
            return
        layer.hasKeyboard = false
        const before = layer.focusBefore
        layer.focusBefore = null
        layer.lastInside = null
        const current = layer.Window.window ? layer.Window.window.activeFocusItem : null
        if (current && !layer.holds(current))
            return
        const target = before && before.visible ? before : layer.keyboardHome
        if (target)
            target.forceActiveFocus(Qt.OtherFocusReason)
    }

    function keepFocus(): void {
        const now = layer.Window.window ? layer.Window.window.activeFocusItem : null
        if (!now)
            return
        if (layer.holds(now)) {
            layer.lastInside = now
            return
        }
        if (comeBack.running)
            return
        // Focus went out of the layer: by Backtab when it went one step back from where it
        // was, else forward. The focus chain runs through the whole window and wraps, so the
        // first control of the layer in that direction is the one to come back to. It comes
        // back the way it went: by keyboard only when a key took it out (a control outside
        // that Tab reached), so focus given elsewhere by other means draws no frame.
        const back = layer.lastInside !== null && layer.lastInside.nextItemInFocusChain(false) === now
        const control = now as T.Control
        const byKeyboard = control !== null && control.visualFocus
        const first = now.nextItemInFocusChain(!back)
        let next = first
        for (let steps = 0; next && !layer.holds(next); ++steps) {
            next = next.nextItemInFocusChain(!back)
            if (next === first || steps > 1000)
                return // round the whole window: nothing in the layer takes the keyboard
        }
        comeBack.target = next
        comeBack.reason = !byKeyboard ? Qt.OtherFocusReason
                                      : back ? Qt.BacktabFocusReason : Qt.TabFocusReason
        comeBack.start()
    }

    // Focus moved from inside the handler of a focus change is moved back by the rest of
    // that change, so the keyboard comes back once the change is over.
    Timer {
        id: comeBack
        property Item target: null
        property int reason: Qt.TabFocusReason
        interval: 0
        onTriggered: {
            const now = layer.Window.window ? layer.Window.window.activeFocusItem : null
            if (comeBack.target && comeBack.target.visible && !(now && layer.holds(now)))
                comeBack.target.forceActiveFocus(comeBack.reason)
            comeBack.target = null
        }
    }

    function holds(item: Item): bool {
        for (let up = item; up; up = up.parent) {
            if (up === layer)
                return true
        }
        return false
    }
}
