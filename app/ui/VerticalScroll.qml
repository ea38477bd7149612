import QtQuick
import QtQuick.Controls.Basic
import WN6.Launcher

// A scroll viewer that scrolls up and down only. Its bar stays in sight while the content is
// taller than the view: Basic's bar shows only during a scroll, so a panel cut off at its
// bottom edge looked finished, with no hint that more lay below.
ScrollView {
    id: control
    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: overflows ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    // The bar draws over the view's right edge: the content keeps clear of it.
    rightPadding: overflows ? ScrollBar.vertical.width + 6 : 0

    // A view not laid out yet has size 0: no bar, or it would show and fade out again.
    readonly property bool overflows: ScrollBar.vertical.size > 0 && ScrollBar.vertical.size < 1
}
