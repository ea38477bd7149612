// A second peer of the launcher's first-frame benchmark, for information beside the goal's:
// the smallest window on the stack the launcher's window is built on. Against the minimal
// window it adds a `QApplication` (Qt Widgets, for the tray and the dialogs) and one button
// of the Quick Controls templates in an `ApplicationWindow` of theirs, with a text, on the
// same Qt and backend (Software scene graph, basic render loop). The title is the first
// argument.

#include <QApplication>

#include "bench/peer_window.h"

int main(int argc, char** argv) {
  return wn6::bench::RunPeerWindow<QApplication>(argc, argv, R"(import QtQuick
import QtQuick.Templates as T
T.ApplicationWindow {
    width: 920
    height: 580
    color: "#0e1014"
    T.Button {
        anchors.centerIn: parent
        width: 210
        height: 54
        background: Rectangle { radius: 10; color: "#4fd1c5" }
        contentItem: Text {
            text: "Play"
            font.pixelSize: 19
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
})");
}
